// Which precise bodies a display body shows, told by where its faceted points lie.
#include "solidworks/body_match.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "body_fixtures.hpp"
#include "node_builder.hpp"
#include "transmit_writer.hpp"
#include "xt/reader.hpp"

namespace tessora::solidworks {
namespace {

using saved_display::DisplayFacePoints;

// The translator's fixture cylinder: radius 5 about z from z = 0 to 12, its circles' vertices at
// (5, 0, 0) and (5, 0, 12). Its display: the two discs and two halves of its side, six points
// each, the vertices among them; `moved` (mm) moves one point of a side radially. `height` moves
// its top.
std::vector<DisplayFacePoints> cylinder_display(double moved, double height = 12) {
  const auto on_side = [](double angle, double z, double off) {
    return std::array<double, 3>{(5 + off) * std::cos(angle), (5 + off) * std::sin(angle), z};
  };
  std::vector<DisplayFacePoints> faces(4);
  for (int k = 0; k < 6; ++k) {
    const double angle = std::numbers::pi / 2 * (k - 1);  // round the discs, then one more
    faces[0].points.push_back(k == 0 ? std::array<double, 3>{0, 0, 0} : on_side(angle, 0, 0));
    faces[1].points.push_back(k == 0 ? std::array<double, 3>{0, 0, height} : on_side(angle, height, 0));
    faces[2].points.push_back(on_side(std::numbers::pi * k / 5, height * (k % 2), k == 3 ? moved : 0));
    faces[3].points.push_back(on_side(std::numbers::pi * (1 + k / 5.0), height * (k % 2), 0));
  }
  return faces;
}

// One cylinder body, 24 display points: a point 0.03 mm off lies within the chord sag its face
// allows; one 3 mm inside lies on no face, yet the one body that fits the display's box is taken
// (a display older than its model); 3 mm outside, the display reaches beyond the body.
TEST(BodiesShown, OneCylinderAndAFacetedDisplay) {
  const auto fixtures = xt::testing::fixture_bodies();
  for (const std::string name : {"cylinder", "cylinder with ring edges"}) {
    SCOPED_TRACE(name);
    const auto fixture = std::find_if(fixtures.begin(), fixtures.end(), [&](const auto& f) { return f.name == name; });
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
}

// Two cylinders whose circles have no vertices, one 0.03 mm taller, in one place: the display's
// points lie on the faces of both, but only the shown one's top circle runs through them, so
// each display tells its own, as vertices would.
TEST(BodiesShown, BodiesWithoutVerticesAreToldByTheirEdges) {
  namespace xtt = xt::testing;
  xtt::NodeBuilder nodes;
  xtt::BrepBuilder s(nodes);
  const geometry::Vec3 z{0, 0, 1}, x{1, 0, 0};
  const auto cylinder = [&](double height) {
    const auto bottom = s.ring_edge(s.circle({0, 0, 0}, z, x, 5));
    const auto top = s.ring_edge(s.circle({0, 0, height}, z, x, 5));
    return s.body(1, {s.region({s.shell({s.face(s.plane({0, 0, 0}, z, x), '-', {{{bottom, false}}}),
                                         s.face(s.cylinder({0, 0, 0}, z, x, 5), '+', {{{bottom, true}}, {{top, false}}}),
                                         s.face(s.plane({0, 0, height}, z, x), '+', {{{top, true}}})})})});
  };
  const auto low = cylinder(12), tall = cylinder(12.03);
  auto file = xt::parse_transmit_file(xtt::write_transmit(nodes.spec()));
  ASSERT_TRUE(file) << file.error().message();
  const std::vector<BodyOutline> outlines = {BodyOutline(*file, *xt::node_by_index(*file, low)),
                                             BodyOutline(*file, *xt::node_by_index(*file, tall))};
  for (const std::size_t shown_body : {0u, 1u}) {
    SCOPED_TRACE(shown_body);
    const ShownBodies shown = bodies_shown(cylinder_display(0, shown_body == 0 ? 12 : 12.03), outlines);
    EXPECT_EQ(shown.bodies, std::vector<std::size_t>{shown_body});
    EXPECT_FALSE(shown.tied);
  }
}

// Whether a face point of another body lies in a face of this one: inside the face's boundary
// (not in its hole, not past its end, on either side of a corner that turns away from the face)
// and, between solids, seen from the face's own outer side. A tube along x from 0 to 100 (outer
// radius 12.7, bore 10.287) and an L-shaped plate, its top z = 5 notched at the corner (10, 10).
TEST(BodyOutline, HoldsPointsInsideItsFacesSeenFromTheirSide) {
  namespace xtt = xt::testing;
  xtt::NodeBuilder nodes;
  xtt::BrepBuilder s(nodes);
  const geometry::Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  constexpr double kOuter = 12.7, kBore = 10.287;
  const auto circle = [&](double at, double radius) {
    const auto v = s.vertex({at, radius, 0});
    return s.edge(s.circle({at, 0, 0}, x, y, radius), v, v);
  };
  const auto start_o = circle(0, kOuter), start_i = circle(0, kBore), far_o = circle(100, kOuter), far_i = circle(100, kBore);
  const auto tube = s.body(1, {s.region({s.shell(
      {s.face(s.cylinder({0, 0, 0}, x, y, kOuter), '+', {{{start_o, true}}, {{far_o, false}}}),
       s.face(s.cylinder({0, 0, 0}, x, y, kBore), '-', {{{start_i, false}}, {{far_i, true}}}),
       s.face(s.plane({100, 0, 0}, x, y), '+', {{{far_o, true}}, {{far_i, false}}}),
       s.face(s.plane({0, 0, 0}, x, y), '-', {{{start_o, false}}, {{start_i, true}}})})})});
  const double outline[][2] = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
  std::vector<geometry::Vec3> corners;
  for (const double height : {0.0, 5.0}) {
    for (const auto& [cx, cy] : outline) corners.push_back({cx, cy, height});
  }
  std::vector<std::vector<int>> quads = {{0, 5, 4, 3, 2, 1}, {6, 7, 8, 9, 10, 11}};
  for (int i = 0; i < 6; ++i) quads.push_back({i, (i + 1) % 6, 6 + (i + 1) % 6, 6 + i});
  const auto plate = s.body(1, {s.region({s.shell(s.polyhedron(corners, quads))})});
  auto file = xt::parse_transmit_file(xtt::write_transmit(nodes.spec()));
  ASSERT_TRUE(file) << file.error().message();
  const BodyOutline tube_outline(*file, *xt::node_by_index(*file, tube));
  const BodyOutline plate_outline(*file, *xt::node_by_index(*file, plate));
  ASSERT_TRUE(tube_outline.solid());
  struct Case {
    const char* what;
    const BodyOutline& body;
    geometry::Vec3 point, outward;
    bool same_side, held;
  };
  const Case cases[] = {
      {"on the tube's end ring", tube_outline, {100, 0, 11.5}, x, true, true},
      {"on the end ring from the other side", tube_outline, {100, 0, 11.5}, -1 * x, true, false},
      {"on the end ring from the other side, sides aside", tube_outline, {100, 0, 11.5}, -1 * x, false, true},
      {"in the end ring's hole", tube_outline, {100, 2.5, 0}, x, true, false},
      {"on the outer cylinder", tube_outline, {50, 0, -kOuter}, -1 * z, true, true},
      {"on the outer cylinder past the tube's end", tube_outline, {100.8, 0, -kOuter}, -1 * z, true, false},
      {"on the bore, whose outer side faces the axis", tube_outline, {50, -kBore, 0}, y, true, true},
      {"on the bore from the other side", tube_outline, {50, -kBore, 0}, -1 * y, true, false},
      {"on the plate's top", plate_outline, {5, 15, 5}, z, true, true},
      {"in the plate's notch", plate_outline, {15, 15, 5}, z, true, false},
      {"inside the corner of the notch", plate_outline, {9, 9, 5}, z, true, true},
      {"past an outer corner", plate_outline, {21, -1, 5}, z, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.body.holds({c.point, std::nullopt, c.outward}, c.same_side, 1e-3), c.held) << c.what;
  }
}

}  // namespace
}  // namespace tessora::solidworks
