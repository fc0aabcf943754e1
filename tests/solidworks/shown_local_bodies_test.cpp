// Bodies a part keeps beside its partition, in its LocalBodies streams: those the stored display
// shows and the partition lacks join the part's bodies; earlier states, moved seeds and copies of
// the partition's bodies do not. On part files built here, and on real parts read back by Open
// CASCADE against their stored display.
#include "solidworks/shown_local_bodies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "body_fixtures.hpp"
#include "fixtures.hpp"
#include "occt_step.hpp"
#include "precise_fixtures.hpp"
#include "real_blocks.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/part_export.hpp"
#include "solidworks/precise_bodies.hpp"
#include "solidworks/services.hpp"
#include "transmit_writer.hpp"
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

// A comb as one body "Comb": a plate from (0, 0) to (30, 10) with three tabs on its side y = 10,
// at x 2 to 8, 12 to 18 and 22 to 28 up to y = 15, all 5 thick.
ByteVector comb_block() {
  xt::testing::NodeBuilder b;
  xt::testing::BrepBuilder brep(b);
  const double outline[][2] = {{0, 0},   {30, 0},  {30, 10}, {28, 10}, {28, 15}, {22, 15}, {22, 10}, {18, 10},
                               {18, 15}, {12, 15}, {12, 10}, {8, 10},  {8, 15},  {2, 15},  {2, 10},  {0, 10}};
  constexpr int n = 16;
  std::vector<geometry::Vec3> points;
  for (const double z : {0.0, 5.0}) {
    for (const auto& [x, y] : outline) points.push_back({x, y, z});
  }
  // Anticlockwise seen from outside: the bottom, the top, then the sides.
  std::vector<std::vector<int>> faces(2);
  for (int i = 0; i < n; ++i) {
    faces[0].push_back(i == 0 ? 0 : n - i);
    faces[1].push_back(n + i);
    faces.push_back({i, (i + 1) % n, n + (i + 1) % n, n + i});
  }
  const auto body = brep.body(1, {brep.region({brep.shell(brep.polyhedron(points, faces))})});
  std::uint32_t name_definition = 0;
  name_body(b, name_definition, body, u"Comb");
  return xt::testing::write_transmit(b.spec(xt::testing::Form::Neutral));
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
  const Box tabs[] = {{2, 10, 0, 8, 15, 5}, {12, 10, 0, 18, 15, 5}, {22, 10, 0, 28, 15, 5}};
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
      {"three tabs the comb was joined from, whose faces lie on it",
       {{"swXmlContents/Features", features}, {"Contents/Config-0-Partition", stream_of_blocks({comb_block()})},
        {"Config-0-FeatureBodies/LocalBodies", stream_of_blocks({box_block({box_body(u"Tab1", tabs[0], base_ids),
                                                                            box_body(u"Tab2", tabs[1], base_ids),
                                                                            box_body(u"Tab3", tabs[2], base_ids)})})},
        {"Contents/DisplayLists", display_of({tabs[0], tabs[1], tabs[2]})}},
       std::nullopt, {"Comb"}},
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

// Welded neighbours share their joints but only their end faces, where a copy or an earlier state
// shares all its faces: a chain of hollow tube segments bounded by circles alone (a straight, a
// quarter bend, a straight) and a square frame of mitred bars, all of one member each, join a post
// in the partition whichever order their blocks give them, beside partition bodies that carry
// their joints; earlier states of members the partition holds do not.
TEST(ShownLocalBodies, WeldedNeighboursAreNoCopies) {
  const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1}, quarter_turn{0, -1, 0, 1, 0, 0, 0, 0, 1};
  enum Member { kStraight, kBend, kOnward, kBottom, kRight, kTop, kLeft };
  const char16_t* const names[] = {u"Straight", u"Bend", u"Onward", u"Bottom", u"Right", u"Top", u"Left"};
  // A part block of the post and these members, and the display faces of each.
  struct Built {
    fixtures::TubePart part;
    std::vector<fixtures::TubePart::Shown> shown;
  };
  const auto build = [&](std::initializer_list<Member> members, bool post, const char16_t* rename = nullptr) {
    auto built = std::make_unique<Built>();
    if (post) {
      built->shown.push_back(
          {"Post", built->part.tube({.place = {identity, {0, 300, 0}}, .length = 200, .name = u"Post"}).faces});
    }
    const auto frame = fixtures::square_frame(200);
    for (const Member m : members) {
      const std::u16string name = rename ? rename : names[m];
      fixtures::Member built_member;
      if (m == kStraight || m == kOnward) {
        const fixtures::Placement place = m == kStraight ? fixtures::Placement{identity, {0, 0, 0}}
                                                         : fixtures::Placement{quarter_turn, {140, 40, 0}};
        built_member = built->part.tube(
            {.place = place, .length = 100, .inner = 10.287, .name = name, .ring_edges = true});
      } else if (m == kBend) {
        built_member = built->part.tube_bend({.place = {identity, {100, 0, 0}}, .name = name});
      } else {
        const fixtures::Placement& place = frame[m - kBottom];
        built_member = built->part.mitred_bar({.place = {place.rotation, place.translation + Vec3{0, 0, 100}}, .name = name});
      }
      built->shown.push_back({"Shown", built_member.faces});
    }
    return built;
  };
  const auto streams = [](const Built& held, const Built& beside) {
    std::vector<fixtures::TubePart::Shown> shown = held.shown;
    shown.insert(shown.end(), beside.shown.begin(), beside.shown.end());
    return Streams{{"Contents/Partition", stream_of_blocks({held.part.block()})},
                   {"FeatureBodies/LocalBodies", stream_of_blocks({beside.part.block()})},
                   {"Contents/DisplayLists", fixtures::TubePart::display(shown, false)}};
  };
  struct Case {
    const char* what;
    std::unique_ptr<Built> held, beside;
    std::vector<std::string> expected;
  };
  Case cases[] = {
      {"the bend after both its neighbours", build({}, true), build({kStraight, kOnward, kBend}, false),
       {"Post", "Straight", "Onward", "Bend"}},
      {"the bend before its neighbours", build({}, true), build({kBend, kStraight, kOnward}, false),
       {"Post", "Bend", "Straight", "Onward"}},
      {"the partition holds the bend's neighbours", build({kStraight, kOnward}, true), build({kBend}, false),
       {"Post", "Straight", "Onward", "Bend"}},
      {"an earlier state of the partition's bend", build({kStraight, kBend, kOnward}, true),
       build({kBend}, false, u"Earlier"), {"Post", "Straight", "Bend", "Onward"}},
      {"a frame of mitred bars", build({}, true), build({kBottom, kRight, kTop, kLeft}, false),
       {"Post", "Bottom", "Right", "Top", "Left"}},
      {"the frame's bars in another order", build({}, true), build({kLeft, kBottom, kTop, kRight}, false),
       {"Post", "Left", "Bottom", "Top", "Right"}},
      {"an earlier state of a bar of the partition's frame", build({kBottom, kRight, kTop, kLeft}, true),
       build({kRight}, false, u"Earlier"), {"Post", "Bottom", "Right", "Top", "Left"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_loaded_names(streams(*c.held, *c.beside), std::nullopt, c.expected);
  }
}

// A weldment's partition holds a 100 mm round tube (OD 25.4, bore 10.287) and a post coped
// against the tube's outer cylinder, where a stub continues the tube. Members beside it that touch
// its faces from the other side, or where a face has a hole, are no copies: a cap on the tube's
// end (its rim on the tube's cylinder past the tube's end, its disc over the bore), the stub (one
// end on the tube's end, the other on its own cap's disc, its wall under the post's coped end) and
// a rod in the tube's bore. An earlier state of a cap the partition holds is one, and so is the
// earlier, shorter state of a member beside it. Each row holds with its blocks in either order.
TEST(ShownLocalBodies, TouchesFromTheOtherSideAreNoCopies) {
  constexpr double kOuter = 12.7, kBore = 10.287, kCap = 1.651, kStub = 15.6;
  const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The post runs down -y from the tube's axis (world x), its cut against the tube's cylinder; its
  // wall crosses the stub's wall half way along the stub.
  const std::array<double, 9> down{0, 0, 1, -1, 0, 0, 0, -1, 0};
  const double post_at = -kStub / 2 + (kOuter + kBore) / 2;
  const auto tube = [&](const char16_t* name, Vec3 at, double length, double outer, double inner) {
    return fixtures::Tube{.place = {identity, at}, .length = length, .outer = outer, .inner = inner, .name = name};
  };
  const fixtures::Tube post{.place = {down, {post_at, 0, 0}}, .length = 200, .inner = kBore, .cut = true, .name = u"Post"};
  const auto member = tube(u"Member", {0, 0, 0}, 100, kOuter, kBore);
  const auto cap = tube(u"Cap", {100, 0, 0}, kCap, kOuter, 0);
  const auto stub = tube(u"Stub", {-kStub, 0, 0}, kStub, kOuter, kBore);
  const auto stub_cap = tube(u"StubCap", {-kStub - kCap, 0, 0}, kCap, kOuter, 0);
  const auto plug = tube(u"Plug", {0, 0, 0}, 100, kBore, 0);
  const auto earlier_cap = tube(u"Earlier", {100, 0, 0}, kCap, kOuter, 0);
  const auto rail = tube(u"Rail", {0, 200, 0}, 100, kOuter, kBore);
  const auto shorter = tube(u"Shorter", {0, 200, 0}, 60, kOuter, kBore);
  // The part's streams: the partition's tubes in one block, one block per tube beside it.
  const auto streams = [](const std::vector<fixtures::Tube>& held, const std::vector<fixtures::Tube>& beside) {
    fixtures::TubePart partition;
    std::vector<fixtures::TubePart::Shown> shown;
    for (const auto& t : held) shown.push_back({"Held", partition.tube(t).faces});
    std::vector<ByteVector> blocks;
    for (const auto& t : beside) {
      fixtures::TubePart part;
      shown.push_back({"Beside", part.tube(t).faces});
      blocks.push_back(part.block());
    }
    return Streams{{"Contents/Partition", stream_of_blocks({partition.block()})},
                   {"FeatureBodies/LocalBodies", stream_of_blocks(blocks)},
                   {"Contents/DisplayLists", fixtures::TubePart::display(shown, false)}};
  };
  struct Case {
    const char* what;
    std::vector<fixtures::Tube> held, beside;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a cap on the tube's end", {post, member}, {cap}, {"Post", "Member", "Cap"}},
      {"a stub after a cap on its far end, the post coped across its wall", {post, member}, {stub_cap, stub},
       {"Post", "Member", "StubCap", "Stub"}},
      {"an earlier state of the partition's cap", {post, member, cap}, {earlier_cap}, {"Post", "Member", "Cap"}},
      {"a rod in the tube's bore, flush with its ends", {post, member}, {plug}, {"Post", "Member", "Plug"}},
      {"a member and its earlier, shorter state", {post, member}, {shorter, rail}, {"Post", "Member", "Rail"}},
  };
  for (const auto& c : cases) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reversed ? ", blocks reversed" : ""));
      std::vector<fixtures::Tube> beside = c.beside;
      if (reversed) std::reverse(beside.begin(), beside.end());
      sdf::TempDir dir;
      const fs::path part = dir.write("Fixture.SLDPRT", sdf::ole_file(streams(c.held, beside)));
      auto bodies = load_precise_bodies(part, "", std::nullopt);
      ASSERT_TRUE(bodies) << bodies.error().message();
      auto names = names_of(*bodies), expected = c.expected;
      std::sort(names.begin(), names.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected);
    }
  }
  // The stub's part whole: four valid solids, the post's and the capped run's box together.
  expect_whole_part(streams(cases[1].held, cases[1].beside), 4, {-kStub - kCap, -200, -kOuter, 100, kOuter, kOuter}, 1e-3);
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
