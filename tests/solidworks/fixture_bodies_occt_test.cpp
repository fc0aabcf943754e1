// The translator's fixture bodies, each copied into a whole STEP file as a body product and
// placed under a part, read back by Open CASCADE; then all of them in one file.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "body_fixtures.hpp"
#include "occt_step.hpp"
#include "solidworks/precise_body.hpp"
#include "solidworks/step_writer.hpp"
#include "transmit_writer.hpp"
#include "xt/body_step.hpp"
#include "xt/reader.hpp"

namespace tessora::solidworks {
namespace {

using xt::testing::FixtureBody;

// The fixture's body translated and kept as the SolidWorks import keeps it.
PreciseBody translate(const FixtureBody& fixture) {
  // The nodes are written out as a transmit file and parsed again, so the translation starts from
  // what the reader produces and not from the fixture's nodes.
  auto file = xt::parse_transmit_file(xt::testing::write_transmit(fixture.nodes.spec()));
  // GoogleTest's ASSERT macros need a function that returns void. An exception carries the
  // fixture's name and the error out to the test, which then fails.
  if (!file) throw std::runtime_error(fixture.name + ": " + file.error().message());
  auto step = xt::body_to_step(*file, *xt::node_by_index(*file, fixture.body), fixture.body);
  if (!step) throw std::runtime_error(fixture.name + ": " + step.error().message());
  // Only the text is moved out of step; its name is copied and its faces are still read by the
  // loop below.
  PreciseBody body{std::move(step->text), {}, step->name, false};
  for (const auto& face : step->faces) body.faces.push_back({face.entity, face.face_key});
  return body;
}

// The error as a share of the wanted value: 101 for 100 gives 0.01. want must not be zero, which
// is why the callers check for a positive volume or area first.
double relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// The checks are not fatal, so one run reports the load, the transfer and the validity of the same
// body together.
void expect_clean(const occt_step::Readback& back, const std::string& what) {
  EXPECT_TRUE(back.loaded) << what << ": " << back.failure;
  EXPECT_EQ(back.load_fails, 0) << what << ": " << back.failure;
  EXPECT_EQ(back.transfer_fails, 0) << what << ": " << back.failure;
  EXPECT_TRUE(back.valid) << what;
}

// A quarter turn about Z and a shift, so that a body placed wrongly shows in its bounds.
constexpr PlacementMatrix kQuarterTurnAndShift{0, -1, 0, 250, 1, 0, 0, -40, 0, 0, 1, 7};

TEST(FixtureBodiesInStepFiles, EachBodyAsAPlacedProduct) {
  for (const FixtureBody& fixture : xt::testing::fixture_bodies()) {
    const PreciseBody body = translate(fixture);
    StepWriter writer;
    const auto product = writer.body_product(fixture.name, body);
    ASSERT_TRUE(product) << fixture.name << ": " << product.error().message();
    const auto part = writer.product("Part");
    ASSERT_TRUE(writer.place_component(part, *product, fixture.name, kQuarterTurnAndShift));
    // finish() is called on an rvalue and ends the writer's use, so the products and placements
    // must all be added before it.
    const auto back = occt_step::read_step(std::move(writer).finish());
    expect_clean(back, fixture.name);
    EXPECT_EQ(back.solids, fixture.solids) << fixture.name;
    EXPECT_EQ(back.faces, fixture.faces) << fixture.name;
    EXPECT_EQ(back.edges, fixture.edges) << fixture.name;
    // A fixture without a positive volume skips this check. The tolerance is the fixture's own,
    // while the area below is held to a fixed 1e-9.
    if (fixture.volume > 0) { EXPECT_LE(relative(back.volume, fixture.volume), fixture.volume_tolerance) << fixture.name; }
    if (fixture.area > 0) { EXPECT_LE(relative(back.area, fixture.area), 1e-9) << fixture.name; }
    // Two products were written, but the parts list is expected to hold just the body and not the
    // "Part" above it.
    ASSERT_EQ(back.parts.size(), 1u) << fixture.name;
    EXPECT_EQ(back.parts[0].name, fixture.name);
    // The placement turns the body's own box: x' = 250 - y, y' = x - 40, z' = z + 7.
    const auto& own = back.parts[0].box;
    // A box is the three minima, then the three maxima. x' falls as y grows, so its minimum comes
    // from the largest y, own[4], and its maximum from the smallest, own[1]: y from 0 to 10 gives
    // x' from 240 to 250.
    const std::array<double, 6> placed{250 - own[4], own[0] - 40, own[2] + 7, 250 - own[1], own[3] - 40, own[5] + 7};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back.box[i], placed[i], 1e-6) << fixture.name << " box " << i;
  }
}

TEST(FixtureBodiesInStepFiles, AllBodiesInOneFile) {
  StepWriter writer;
  const auto part = writer.product("All");
  double volume = 0, allowed = 0;  // mm³
  int solids = 0, faces = 0, count = 0;
  for (const FixtureBody& fixture : xt::testing::fixture_bodies()) {
    const auto product = writer.body_product(fixture.name, translate(fixture));
    ASSERT_TRUE(product) << fixture.name << ": " << product.error().message();
    PlacementMatrix apart = kIdentityPlacement;
    apart[3] = 1000.0 * count++;  // side by side, so that no two bodies overlap
    ASSERT_TRUE(writer.place_component(part, *product, fixture.name, apart));
    volume += fixture.volume;
    // Relative tolerances cannot be added up directly, so each is turned into a volume first: 1000
    // mm³ at 0.001 and 500 mm³ at 0.002 together allow 2 mm³.
    allowed += fixture.volume * fixture.volume_tolerance;
    solids += fixture.solids;
    faces += fixture.faces;
  }
  const auto back = occt_step::read_step(std::move(writer).finish());
  expect_clean(back, "all bodies");
  // Each body is placed under "All", which leaves that product as the single root.
  EXPECT_EQ(back.roots, 1);
  EXPECT_EQ(back.solids, solids);
  EXPECT_EQ(back.faces, faces);
  EXPECT_LE(std::fabs(back.volume - volume), allowed);
  EXPECT_EQ(static_cast<int>(back.parts.size()), count);
}

TEST(FixtureBodiesInStepFiles, BodyAndFaceColoursKeepTheirStyles) {
  StepWriter writer;
  // No component is placed here, so the body product is itself the root of the file.
  const auto product = writer.body_product("Coloured", translate(xt::testing::coloured_block()));
  ASSERT_TRUE(product) << product.error().message();
  const auto back = occt_step::read_step(std::move(writer).finish());
  expect_clean(back, "coloured block");
  ASSERT_EQ(back.parts.size(), 1u);
  const auto& part = back.parts[0];
  ASSERT_TRUE(part.colour);
  EXPECT_NEAR(part.colour->r, 0, 1e-6);
  EXPECT_NEAR(part.colour->g, 0.5, 1e-6);
  EXPECT_NEAR(part.colour->b, 1, 1e-6);
  // One face has a colour of its own, red, which must stay apart from the body's colour checked
  // above.
  ASSERT_EQ(part.face_colours.size(), 1u);
  EXPECT_NEAR(part.face_colours[0].second.r, 1, 1e-6);
  EXPECT_NEAR(part.face_colours[0].second.g, 0, 1e-6);
  EXPECT_NEAR(part.face_colours[0].second.b, 0, 1e-6);
}

}  // namespace
}  // namespace tessora::solidworks
