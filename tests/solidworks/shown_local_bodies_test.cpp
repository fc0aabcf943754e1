// Bodies a part keeps beside its partition, in its LocalBodies streams: those the stored display
// shows and the partition lacks join the part's bodies; earlier states, moved seeds and copies of
// the partition's bodies do not. On part files built here, and on real parts read back by Open
// CASCADE against their stored display.
#include "solidworks/shown_local_bodies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures.hpp"
#include "occt_step.hpp"
#include "precise_fixtures.hpp"
#include "real_blocks.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/precise_bodies.hpp"
#include "solidworks/services.hpp"
#include "tube_fixtures.hpp"

namespace tessora::solidworks {
namespace {

using namespace fixtures;
namespace fs = std::filesystem;
namespace sdf = saved_display::fixtures;
using Box = std::array<double, 6>;

// The boxes of the fixture part, in millimetres.
BoxBody box_body(std::u16string name, const Box& box, std::array<std::int64_t, 6> ids) {
  return {std::move(name), {box[0], box[1], box[2]}, {box[3], box[4], box[5]}, ids};
}

// A stored display of the boxes: per box one face whose strip runs through its eight corners.
ByteVector display_of(const std::vector<Box>& boxes) {
  sdf::DisplayListWriter display;
  for (const Box& b : boxes) {
    std::vector<sdf::DisplayListWriter::Vertex> corners;
    for (int i = 0; i < 8; ++i) {
      corners.push_back({static_cast<float>((i & 1 ? b[3] : b[0]) / 1000), static_cast<float>((i & 2 ? b[4] : b[1]) / 1000),
                         static_cast<float>((i & 4 ? b[5] : b[2]) / 1000)});
    }
    display.face({8}, true, corners);
  }
  display.body("Part");
  return display.take();
}

std::vector<std::string> names_of(const std::vector<PreciseBody>& bodies) {
  std::vector<std::string> out;
  for (const auto& body : bodies) out.push_back(body.name.value_or("-"));
  return out;
}

using Streams = std::vector<std::pair<std::string, ByteVector>>;

// The names of the bodies that the part file of these streams loads.
void expect_loaded_names(const Streams& streams, const BodyFilter& filter, const std::vector<std::string>& expected) {
  sdf::TempDir dir;
  const fs::path part = dir.write("Fixture.SLDPRT", sdf::ole_file(streams));
  auto bodies = load_precise_bodies(part, "", filter);
  ASSERT_TRUE(bodies) << bodies.error().message();
  EXPECT_EQ(names_of(*bodies), expected);
}

// The whole part's STEP, read back: `solids` valid solids within `box`.
void expect_whole_part(const Streams& streams, int solids, const Box& box, double tolerance) {
  sdf::TempDir dir;
  const fs::path part = dir.write("Fixture.SLDPRT", sdf::ole_file(streams));
  auto step = part_document_step(part, {});
  ASSERT_TRUE(step) << step.error().message();
  const auto read = occt_step::read_step(step->text);
  ASSERT_TRUE(read.loaded) << read.failure;
  EXPECT_TRUE(read.valid) << read.failure;
  EXPECT_EQ(read.solids, solids);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(read.box[k], box[k], tolerance) << "bound " << k;
}

TEST(ShownLocalBodies, BodiesBesideThePartitionThatTheDisplayShows) {
  // The partition holds the base; LocalBodies hold the base as it was imported, an imported
  // cover the partition lacks, the base's seed before a move (its face ids, elsewhere) and the
  // cover again in a second block.
  const Box base = {0, 0, 0, 10, 10, 10}, cover = {20, 0, 0, 30, 20, 10}, moved = {50, 0, 0, 60, 10, 10};
  const Box lid = {0, 0, 10, 10, 10, 12};
  const std::array<std::int64_t, 6> base_ids = {1, 2, 3, 4, 5, 6}, cover_ids = {1, 2, 3, 7, 8, 9};
  const ByteVector partition = stream_of_blocks({box_block({box_body(u"Base", base, base_ids)})});
  const ByteVector local = stream_of_blocks(
      {box_block({box_body(u"Imported1", base, base_ids), box_body(u"Imported2", cover, cover_ids)}),
       box_block({box_body(u"Seed", moved, base_ids)}), box_block({box_body(u"Again", cover, cover_ids)})});
  const ByteVector features = features_of({{"0", "Default", ""}, {"1", "Other", ""}}, "0");
  struct Case {
    const char* what;
    Streams streams;
    BodyFilter filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the cover joins the base",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", partition},
        {"Config-0-FeatureBodies/LocalBodies", local}, {"Contents/DisplayLists", display_of({base, cover})}},
       std::nullopt, {"Base", "Imported2"}},
      {"a body that sits on the base, sharing four of its eight vertices",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", partition},
        {"Config-0-FeatureBodies/LocalBodies", stream_of_blocks({box_block({box_body(u"Lid", lid, cover_ids)})})},
        {"Contents/DisplayLists", display_of({base, lid})}},
       std::nullopt, {"Base", "Lid"}},
      {"a body filter applies to it as to the partition's",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", partition},
        {"Config-0-FeatureBodies/LocalBodies", local}, {"Contents/DisplayLists", display_of({base, cover})}},
       BodySelection({"Imported2"}), {"Imported2"}},
      {"the display does not show it",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", partition},
        {"Config-0-FeatureBodies/LocalBodies", local}, {"Contents/DisplayLists", display_of({base})}},
       std::nullopt, {"Base"}},
      {"no stored display: the partition alone",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", partition},
        {"Config-0-FeatureBodies/LocalBodies", local}},
       std::nullopt, {"Base"}},
      {"LocalBodies of another configuration",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", partition},
        {"Config-1-FeatureBodies/LocalBodies", local}, {"Contents/DisplayLists", display_of({base, cover})}},
       std::nullopt, {"Base"}},
      {"LocalBodies that cannot be cut leave the partition as it is",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", partition},
        {"Config-0-FeatureBodies/LocalBodies", section({.chunks = {{bytes_of("PS"), 9, ByteVector{}}}})},
        {"Contents/DisplayLists", display_of({base, cover})}},
       std::nullopt, {"Base"}},
      {"without bodies in the partition, every LocalBodies body as before",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", stream_of_blocks({part_block({})})},
        {"Config-0-FeatureBodies/LocalBodies", local}, {"Contents/DisplayLists", display_of({base, cover})}},
       std::nullopt, {"Imported1", "Imported2", "Seed", "Again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_loaded_names(c.streams, c.filter, c.expected);
  }
  // The whole part's STEP: the two solids, within the display's bounds.
  expect_whole_part(cases[0].streams, 2, {0, 0, 0, 30, 20, 10}, 1e-6);
}

// A bent member whose faces are bounded by circles without vertices is told by its edges: the
// display's points lie on each of them all round. A post in the partition; in LocalBodies the
// bent rod, a copy of it elsewhere that the display does not show, and, where the partition holds
// the rod too, its earlier state.
TEST(ShownLocalBodies, BodiesWithoutVerticesAreToldByTheirEdges) {
  const fixtures::Placement post_place{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 100, 0}};
  const fixtures::Placement bend_place{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {300, 0, 0}};
  const fixtures::Placement elsewhere{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {300, -200, 0}};
  const auto rod = [](const fixtures::Placement& place, std::u16string name) {
    return fixtures::BentRod{.place = place, .face_ids = {11, 12, 13, 14, 15}, .display_inset = 0,
                             .name = std::move(name), .ring_edges = true};
  };
  fixtures::TubePart partition, partition_with_rod, local, local_state;
  const auto post = partition.tube({.place = post_place, .length = 200, .name = u"Post"});
  partition_with_rod.tube({.place = post_place, .length = 200, .name = u"Post"});
  const auto bend = local.bent_rod(rod(bend_place, u"Bend"));
  local.bent_rod(rod(elsewhere, u"Elsewhere"));
  partition_with_rod.bent_rod(rod(bend_place, u"Bend"));
  local_state.bent_rod(rod(bend_place, u"Earlier"));
  // The bend without its upper run and end disc: its upper circle has no point of the display.
  const std::vector<fixtures::DisplayFace> lower_part(bend.faces.begin(), bend.faces.begin() + 3);
  const auto streams = [&](const fixtures::TubePart& held, const fixtures::TubePart& beside,
                           const std::vector<fixtures::TubePart::Shown>& shown) {
    return Streams{
        {"Contents/Partition", stream_of_blocks({held.block()})},
        {"FeatureBodies/LocalBodies", stream_of_blocks({beside.block()})},
        {"Contents/DisplayLists", fixtures::TubePart::display(shown, false)}};
  };
  struct Case {
    const char* what;
    Streams streams;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the bent rod joins the post", streams(partition, local, {{"Post", post.faces}, {"Bend", bend.faces}}),
       {"Post", "Bend"}},
      {"the display does not show it", streams(partition, local, {{"Post", post.faces}}), {"Post"}},
      {"the display shows it but for one of its edges",
       streams(partition, local, {{"Post", post.faces}, {"Bend", lower_part}}), {"Post"}},
      {"an earlier state of the partition's rod",
       streams(partition_with_rod, local_state, {{"Post", post.faces}, {"Bend", bend.faces}}), {"Post", "Bend"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_loaded_names(c.streams, std::nullopt, c.expected);
  }
  // The whole part's STEP: both solids, the post's and the rod's box together.
  expect_whole_part(cases[0].streams, 2, {0, -10, -100, 440, 112.7, 50}, 1e-3);
}

TEST(ShownLocalBodies, PointsAreFoundAgainWithinSinglePrecision) {
  PointSet points;
  points.add({1000.0, -20.0, 3.5});
  points.add({std::nan(""), 0, 0});
  points.add({2e9, 0, 0});
  struct Case {
    geometry::Vec3 point;
    bool found;
  };
  const Case cases[] = {
      {{1000.0, -20.0, 3.5}, true},
      {{static_cast<float>(1.0) * 1000.0, static_cast<float>(-0.02) * 1000.0, static_cast<float>(0.0035) * 1000.0}, true},
      {{1000.0005, -20.0, 3.5}, true},
      {{1000.01, -20.0, 3.5}, false},
      {{1000.0, -20.0, 3.6}, false},
      {{std::nan(""), 0, 0}, false},
      {{2e9, 0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(points.contains(c.point), c.found) << c.point.x << " " << c.point.y << " " << c.point.z;
  }
  EXPECT_TRUE(PointSet().empty());
  std::size_t visits = 0;
  visit_display_vertices(std::vector<std::uint8_t>{1, 2, 3}, [&](const geometry::Vec3&) { ++visits; });
  EXPECT_EQ(visits, 0u);
}

// Real parts whose display shows bodies that only their LocalBodies hold, read back by Open
// CASCADE: valid solids inside their stored display's bounds, and no wider.
TEST(ShownLocalBodies, RealPartsAgainstTheirStoredDisplay) {
  std::string why;
  const auto data = xt::testing::testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  struct Case {
    const char* part;
    int solids;
  };
  const Case cases[] = {
      // Four pins in the partition; the rocker and the housing only in LocalBodies, beside the
      // pins' seeds before their move.
      {"parts/exomy/Rocker Switch.SLDPRT", 6},
      // No partition bodies: every LocalBodies body, as before.
      {"multibody/nigel/MG996R Servo Motor.sldprt", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const fs::path part = *data / "solidworks-outside" / c.part;
    if (!fs::exists(part)) GTEST_SKIP() << part << " is missing";
    auto colours = read_display_colors(part);
    ASSERT_TRUE(colours) << colours.error().message();
    auto step = part_document_step(part, **colours);
    ASSERT_TRUE(step) << step.error().message();
    const auto read = occt_step::read_step(step->text);
    ASSERT_TRUE(read.loaded) << read.failure;
    EXPECT_TRUE(read.valid) << read.failure;
    EXPECT_EQ(read.load_fails + read.transfer_fails, 0);
    EXPECT_EQ(read.solids, c.solids);
    auto display = saved_display::read_saved_display(part, saved_display::no_assembly_services());
    ASSERT_TRUE(display && *display);
    const auto bounds = saved_display::display_bounds(**display);
    ASSERT_TRUE(bounds && !bounds->empty());
    Box box = bounds->begin()->second;
    for (const auto& [key, b] : *bounds) {
      for (int i = 0; i < 3; ++i) box[i] = std::min(box[i], b[i]), box[i + 3] = std::max(box[i + 3], b[i + 3]);
    }
    const double size = std::hypot(box[3] - box[0], box[4] - box[1], box[5] - box[2]);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(read.box[i], box[i], 0.005 * size) << "bound " << i;
  }
}

// A part whose partition is empty and whose LocalBodies are missing: its display's body exists
// only as the feature tool bodies it was built from, which the part cannot stand for. Refused.
TEST(ShownLocalBodies, APartWithoutItsBodyIsRefused) {
  std::string why;
  const auto data = xt::testing::testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  const fs::path part = *data / "solidworks-outside/parts/exomy/Battery Alarm.SLDPRT";
  if (!fs::exists(part)) GTEST_SKIP() << part << " is missing";
  auto bodies = load_precise_bodies(part, "", std::nullopt);
  ASSERT_FALSE(bodies);
  EXPECT_TRUE(bodies.error().message().ends_with("에 요청한 구성의 정밀 본체가 없습니다.")) << bodies.error().message();
}

}  // namespace
}  // namespace tessora::solidworks
