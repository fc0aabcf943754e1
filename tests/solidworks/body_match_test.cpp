// Which precise bodies a display body shows, told by where its faceted points lie.
#include "solidworks/body_match.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "body_fixtures.hpp"
#include "transmit_writer.hpp"
#include "xt/reader.hpp"

namespace tessora::solidworks {
namespace {

using saved_display::DisplayFacePoints;

// The translator's fixture cylinder: radius 5 about z from z = 0 to 12, its circles' vertices at
// (5, 0, 0) and (5, 0, 12). Its display: the two discs and two halves of its side, six points
// each, the vertices among them; `moved` (mm) moves one point of a side radially.
std::vector<DisplayFacePoints> cylinder_display(double moved) {
  const auto on_side = [](double angle, double z, double off) {
    return std::array<double, 3>{(5 + off) * std::cos(angle), (5 + off) * std::sin(angle), z};
  };
  std::vector<DisplayFacePoints> faces(4);
  for (int k = 0; k < 6; ++k) {
    const double angle = std::numbers::pi / 2 * (k - 1);  // round the discs, then one more
    faces[0].points.push_back(k == 0 ? std::array<double, 3>{0, 0, 0} : on_side(angle, 0, 0));
    faces[1].points.push_back(k == 0 ? std::array<double, 3>{0, 0, 12} : on_side(angle, 12, 0));
    faces[2].points.push_back(on_side(std::numbers::pi * k / 5, 12.0 * (k % 2), k == 3 ? moved : 0));
    faces[3].points.push_back(on_side(std::numbers::pi * (1 + k / 5.0), 12.0 * (k % 2), 0));
  }
  return faces;
}

// One cylinder body, 24 display points: a point 0.03 mm off lies within the chord sag its face
// allows; one 3 mm inside lies on no face, yet the one body that fits the display's box is taken
// (a display older than its model); 3 mm outside, the display reaches beyond the body.
TEST(BodiesShown, OneCylinderAndAFacetedDisplay) {
  const auto fixtures = xt::testing::fixture_bodies();
  const auto fixture = std::find_if(fixtures.begin(), fixtures.end(), [](const auto& f) { return f.name == "cylinder"; });
  ASSERT_NE(fixture, fixtures.end());
  auto file = xt::parse_transmit_file(xt::testing::write_transmit(fixture->nodes.spec()));
  ASSERT_TRUE(file) << file.error().message();
  const std::vector<BodyOutline> outlines = {BodyOutline(*file, *xt::node_by_index(*file, fixture->body))};
  struct Case {
    double moved;
    std::vector<std::size_t> bodies;
  };
  for (const Case& c : {Case{0, {0}}, Case{0.03, {0}}, Case{-0.03, {0}}, Case{-3, {0}}, Case{3, {}}}) {
    SCOPED_TRACE(c.moved);
    const auto display = cylinder_display(c.moved);
    const ShownBodies shown = bodies_shown(display, outlines);
    EXPECT_EQ(shown.bodies, c.bodies);
    EXPECT_FALSE(shown.tied);
    EXPECT_EQ(smaller_than_shown(shown, outlines, std::vector<std::size_t>{0}), c.moved == 3);
  }
}

}  // namespace
}  // namespace tessora::solidworks
