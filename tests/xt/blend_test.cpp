// Blends: reading a BLENDED_EDGE with its supports, cross-sections and their texts, support
// distances, the arc of a section, the loft and its joins, spine ranges, and the section budget
// that stops blends nested on blends.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "blend_fixtures.hpp"
#include "body_fixtures.hpp"
#include "curve_fixtures.hpp"
#include "geometry/curve_projection.hpp"
#include "geometry/surface_projection.hpp"
#include "shared_helpers.hpp"
#include "xt/blend_boundaries.hpp"
#include "xt/blend_curves.hpp"
#include "xt/blend_loft.hpp"
#include "xt/blend_model.hpp"
#include "xt/body_step.hpp"
#include "xt/chart_fit.hpp"
#include "xt/charts.hpp"
#include "xt/curve_writer.hpp"
#include "xt/face_writer.hpp"
#include "xt/intersection_curves.hpp"
#include "xt/loop_seams.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

constexpr std::uint16_t kBlendedEdge = 56;

std::string read_error(const NodeBuilder& b, std::uint32_t blend) {
  const TransmitFile file = parse_built(b);
  BodyWriter writer(file, std::nullopt);
  auto read = read_blend(writer, *node_by_index(file, blend));
  return read ? "read" : read.error().message();
}

// Two planes and a spine, and blends over them.
struct BlendNodes {
  NodeBuilder nodes{1};
  BrepBuilder s{nodes};
  std::uint32_t top = s.plane(Vec3{0, 0, 10}, kZ, kX);
  std::uint32_t back = s.plane(Vec3{0, 10, 0}, kY, kX);
  std::uint32_t spine = s.line(Vec3{0, 8, 8}, kX);

  std::uint32_t blend(Fields fields) { return nodes.add(kBlendedEdge, std::move(fields)); }
  std::uint32_t rolling(std::uint32_t first, std::uint32_t second, std::int64_t id) {
    return blend({{"node_id", integer(id)}, {"blend_type", character('R')}, {"range", reals({0.002, 0.002})},
                  {"surface", pointers({first, second})}, {"spine", pointer(spine)}});
  }
};

TEST(ReadBlend, ChecksInOrder) {
  BlendNodes b;
  const auto p = [&](std::initializer_list<std::int64_t> s) { return pointers(s); };
  struct Case {
    const char* what;
    Fields fields;
    std::string error;
  };
  const Case cases[] = {
      {"blend type C", {{"node_id", integer(7)}, {"blend_type", character('C')}, {"range", reals({0, 0})}},
       "blend 7 has a blend type that is neither rolling-ball nor cliff-edge"},
      {"no blend type", {{"node_id", integer(7)}, {"range", reals({0.002, 0})}},
       "blend 7 has a blend type that is neither rolling-ball nor cliff-edge"},
      {"range 0, 0", {{"node_id", integer(7)}, {"blend_type", character('R')}, {"range", reals({0, 0})}},
       "blend 7 has no radius"},
      {"no range", {{"node_id", integer(7)}, {"blend_type", character('R')}}, "blend 7 has no radius"},
      {"range 0, -0.002",
       {{"blend_type", character('R')}, {"range", reals({0, -0.002})}, {"surface", p({b.top, b.back})}}, "read"},
      {"NaN skipped",
       {{"blend_type", character('R')}, {"range", reals({NAN, 0.002})}, {"surface", p({b.top, b.back})}}, "read"},
      {"a support that names no node",
       {{"node_id", integer(7)}, {"blend_type", character('R')}, {"range", reals({0.002, 0})},
        {"surface", p({b.top, 99999})}},
       "blend 7 does not have two supporting surfaces"},
      {"cliff-edge without a cliff edge",
       {{"node_id", integer(7)}, {"blend_type", character('E')}, {"range", reals({0.002, 0})},
        {"surface", p({b.top, b.back})}},
       "blend 7 is a cliff-edge blend with no cliff edge among its supports"},
  };
  for (const Case& c : cases) {
    const auto blend = b.blend(c.fields);
    EXPECT_EQ(read_error(b.nodes, blend), c.error) << c.what;
  }
  {  // range {0, -0.002}: radius 2
    const auto blend = b.blend({{"blend_type", character('R')}, {"range", reals({0, -0.002})},
                                {"surface", p({b.top, b.back})}});
    const TransmitFile file = parse_built(b.nodes);
    BodyWriter writer(file, std::nullopt);
    auto read = read_blend(writer, *node_by_index(file, blend));
    ASSERT_TRUE(read.ok());
    EXPECT_DOUBLE_EQ(read->radius, 2);
    EXPECT_TRUE(std::holds_alternative<BlendSupport::Surface>(read->supports[0].form));
  }
}

TEST(ReadBlend, CliffEdgesAndSupportingBlends) {
  BlendNodes b;
  const auto zero = b.blend({{"node_id", integer(9)}, {"blend_type", character('R')}, {"range", reals({0, 0})},
                             {"spine", pointer(b.s.line(Vec3{0, 10, 8}, kX))}});
  const auto cliff = b.blend({{"node_id", integer(3)}, {"blend_type", character('E')}, {"range", reals({0.002, 0})},
                              {"surface", pointers({b.top, zero})}, {"spine", pointer(b.spine)}});
  const auto rolling = b.blend({{"node_id", integer(4)}, {"blend_type", character('R')}, {"range", reals({0.002, 0})},
                                {"surface", pointers({b.top, zero})}, {"spine", pointer(b.spine)}});
  const auto no_curve = b.blend({{"node_id", integer(10)}, {"blend_type", character('R')}, {"range", reals({0, 0})}});
  const auto cliff_without_curve =
      b.blend({{"node_id", integer(5)}, {"blend_type", character('E')}, {"range", reals({0.002, 0})},
               {"surface", pointers({b.top, no_curve})}, {"spine", pointer(b.spine)}});
  const TransmitFile file = parse_built(b.nodes);
  BodyWriter writer(file, std::nullopt);
  auto read = read_blend(writer, *node_by_index(file, cliff));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(std::holds_alternative<BlendSupport::CliffEdge>(read->supports[1].form));
  EXPECT_EQ(read_error(b.nodes, rolling), "blend 4: supporting blend 9: blend 9 has no radius");
  EXPECT_EQ(read_error(b.nodes, cliff_without_curve), "blend 5's cliff edge has no curve");
}

TEST(ReadBlend, BlendsOnBlendsNestAtMostFourDeep) {
  for (int levels : {5, 6}) {  // five blends: depths 0 to 4; six: the sixth at depth 5
    BlendNodes b;
    std::uint32_t below = b.rolling(b.top, b.back, 100);
    std::vector<std::uint32_t> chain{below};
    for (int k = 1; k < levels; ++k) chain.push_back(below = b.rolling(b.top, below, 100 + k));
    const std::string error = read_error(b.nodes, chain.back());
    if (levels == 5) {
      EXPECT_EQ(error, "read");
    } else {
      std::string want = "blend 100: blends rest on blends more than 4 deep";
      for (int k = 1; k < levels; ++k) {
        want = "blend " + std::to_string(100 + k) + ": supporting blend " + std::to_string(99 + k) + ": " + want;
      }
      EXPECT_EQ(error, want);
    }
  }
}

Curve line(const Vec3& p, const Vec3& d) { return Curve{Curve::Line{p, d}}; }
BlendSupport plane_support(const Vec3& point, const Vec3& normal) {
  return BlendSupport{BlendSupport::Surface{Surface{Surface::Plane{Frame{point, normal, normal.any_perpendicular().value()}}}}};
}
Vec3 euclid(const Vec4& h) { return {h.x / h.w, h.y / h.w, h.z / h.w}; }

// A blend of radius r about the spine (x, 5, 5) between planes whose normals make the given
// angle, each at `stand` from the spine on the side its normal points to.
Blend two_planes(double r, double angle, double stand = 5) {
  const Vec3 c{0, 5, 5};
  const Vec3 n1{0, 1, 0}, n2{0, std::cos(angle), std::sin(angle)};
  return Blend{{plane_support(c + stand * n1, n1), plane_support(c + stand * n2, n2)}, r};
}

TEST(BlendSection, ArcsBetweenTwoPlanesAndTheirTexts) {
  const Curve spine = line({0, 5, 5}, kX);
  {
    const Blend blend = two_planes(5, kPi / 2);
    auto s = blend_section(BlendSweep{blend, 5, spine}, 0.003);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_NEAR((euclid(s->points[0]) - Vec3{3, 10, 5}).length(), 0, 1e-12);
    EXPECT_NEAR((euclid(s->points[2]) - Vec3{3, 5, 10}).length(), 0, 1e-12);
    EXPECT_NEAR(s->points[1].w, 0.7071067811865476, 1e-15);
    EXPECT_NEAR((euclid(s->points[1]) - Vec3{3, 10, 10}).length(), 0, 1e-12);  // the corner of the tangents
    auto p = blend_surface_point(BlendSweep{blend, 5, spine}, 0.003, 0.5);
    ASSERT_TRUE(p.ok());
    EXPECT_NEAR((*p - Vec3{3, 5, 5}).length(), 5, 1e-12);
  }
  {  // the same planes: a point
    const Blend blend = two_planes(5, 0);
    auto s = blend_section(BlendSweep{blend, 5, spine}, 0);
    ASSERT_TRUE(s.ok());
    for (const Vec4& h : s->points) EXPECT_EQ(euclid(h), (Vec3{0, 10, 5}));
  }
  struct Case {
    double stand, angle;
    std::string error;
  };
  const Case cases[] = {
      {5.3, kPi / 2, "the spine stands 5.300e0 mm from a support, not the radius 5.000e0 mm"},
      {5.2, kPi / 2, ""},
      {5, 179.3 * kPi / 180, "a cross-section subtends 179.3 degrees"},
      {5, 175.4 * kPi / 180, ""},
      {5, 169.9 * kPi / 180, ""},
  };
  for (const Case& c : cases) {
    const Blend blend = two_planes(5, c.angle, c.stand);
    auto s = blend_section(BlendSweep{blend, 5, spine}, 0);
    EXPECT_EQ(s ? std::string() : s.error().message(), c.error) << c.stand << " " << c.angle;
    if (s && c.stand == 5.2) {
      EXPECT_NEAR((euclid(s->points[0]) - Vec3{0, 10.2, 5}).length(), 0, 1e-12);
    }
    if (s && c.angle > kPi * 0.95) {  // nearly opposite supports: still an arc of the ball
      EXPECT_NEAR(s->points[1].w, std::cos(c.angle / 2), 1e-12);
      for (const double v : {0.25, 0.5, 0.75}) {
        auto p = blend_surface_point(BlendSweep{blend, 5, spine}, 0, v);
        ASSERT_TRUE(p.ok());
        EXPECT_NEAR((*p - Vec3{0, 5, 5}).length(), 5, 1e-9) << v;
      }
    }
  }
}

TEST(BlendSection, SupportDistancesAndArcPoints) {
  const Blend inner = two_planes(2, kPi / 2);
  const std::vector<std::pair<BlendSupport, std::vector<std::pair<Vec3, double>>>> cases = [&] {
    std::vector<std::pair<BlendSupport, std::vector<std::pair<Vec3, double>>>> out;
    out.emplace_back(plane_support({0, 0, 0}, kZ), std::vector<std::pair<Vec3, double>>{{{1, 2, 5}, 5}, {{1, 2, -5}, -5}});
    out.emplace_back(BlendSupport{BlendSupport::Blend{line({0, 5, 5}, kX), 2, Owned<Blend>(inner)}},
                     std::vector<std::pair<Vec3, double>>{{{3, 12, 5}, 5}, {{3, 5, 6}, -1}});
    return out;
  }();
  for (const auto& [support, points] : cases) {
    for (const auto& [p, d] : points) {
      const auto got = support_distance(support, p, nullptr);
      ASSERT_TRUE(got) << p.debug_text();
      EXPECT_NEAR(got->distance, d, 1e-9) << p.debug_text();
    }
  }
  const BlendSupport edge{BlendSupport::CliffEdge{line({0, 0, 0}, kX)}};
  EXPECT_FALSE(support_distance(edge, {4, 0, 0}, nullptr));
  EXPECT_NEAR(support_distance(edge, {4, 3, 4}, nullptr)->distance, 5, 1e-12);

  const double w = std::sqrt(0.5);
  const BlendSection quarter{{Vec4{10, 0, 0, 1}, Vec4{10 * w, 10 * w, 0, w}, Vec4{0, 10, 0, 1}}};
  const Vec3 p = arc_point_at_fraction(quarter, {0, 0, 0}, 1.0 / 3);
  EXPECT_NEAR((p - Vec3{10 * std::cos(kPi / 6), 10 * std::sin(kPi / 6), 0}).length(), 0, 1e-12);
  const BlendSection point{{Vec4{1, 2, 3, 1}, Vec4{1, 2, 3, 1}, Vec4{1, 2, 3, 1}}};
  EXPECT_EQ(arc_point_at_fraction(point, {0, 0, 0}, 0.7), (Vec3{1, 2, 3}));
}

// A circle's foot is found in closed form, as the search finds it: at the angle of the point's
// shadow on the circle's plane; a point on the axis still gets a point of the circle.
TEST(BlendSection, FootOnACircle) {
  const Curve circle{Curve::Circle{Frame{{1, 2, 3}, kZ, kX}, 5}};
  for (const Vec3& p : {Vec3{4, 6, 7}, Vec3{-3, 2, -1}, Vec3{1, -10, 3}, Vec3{1.5, 1.5, 3}}) {
    const auto foot = project_to_curve(circle, p);
    ASSERT_TRUE(foot) << p.debug_text();
    const auto searched = circle.closest_parameter(true, true, PointDistance{p});
    ASSERT_TRUE(searched);
    EXPECT_NEAR(foot->first, *searched, 1e-7) << p.debug_text();
    EXPECT_GE(foot->first, 0);
    EXPECT_LT(foot->first, 2 * kPi);
    EXPECT_NEAR((foot->second - *circle.point_at(*searched)).length(), 0, 1e-7) << p.debug_text();
  }
  const auto on_axis = project_to_curve(circle, {1, 2, 9});
  ASSERT_TRUE(on_axis);
  EXPECT_NEAR((on_axis->second - Vec3{1, 2, 3}).length(), 5, 1e-9);
}

// A blend of radius 1 resting on the plane z = 10 and on the tube of a blend of radius 2 about
// (x, 8, 8): every section centre of it refines the supporting blend's spine point.
TEST(BlendSection, BlendsOnBlendsSpendTheSectionBudget) {
  const Blend inner{{plane_support({0, 10, 0}, kY), plane_support({0, 0, 10}, kZ)}, 2};
  const Blend outer{{plane_support({0, 0, 10}, kZ),
                     BlendSupport{BlendSupport::Blend{line({0, 8, 8}, kX), 2, Owned<Blend>(inner)}}},
                    1};
  const Curve spine = line({0, 8 + std::sqrt(8.0), 9}, kX);
  SectionBudget plenty{1'000'000};
  auto s = blend_section(BlendSweep{outer, 1, spine, &plenty}, 0.004);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_NEAR((euclid(s->points[0]) - Vec3{4, 8 + std::sqrt(8.0), 10}).length(), 0, 1e-9);
  EXPECT_NEAR((euclid(s->points[2]) - Vec3{4, 8 + 2 * std::sqrt(8.0) / 3, 8 + 2.0 / 3}).length(), 0, 1e-9);
  EXPECT_GE(plenty.used, 5u);
  EXPECT_FALSE(plenty.exhausted());

  SectionBudget tight{plenty.used - 1};
  auto failed = blend_section(BlendSweep{outer, 1, spine, &tight}, 0.004);
  EXPECT_TRUE(tight.exhausted());
  EXPECT_FALSE(failed.ok());
}

// Feet on a spine solved by Newton's steps from a nearby foot, as an edge along a blend's tube
// asks for them point after point: on a B-spline quarter circle of radius 30 (its parameter not
// its angle), from a foot 1 mm away, and on the tube of a blend resting on a blend, whose every
// centre is refined onto its supports. Both settle where the distance from the curve does,
// within a few steps, not at the last bits of the parameter, which the tangents by differences
// never give, nor evaluated again once settled.
TEST(BlendSection, FeetSettleInAFewNewtonSteps) {
  const double w = std::sqrt(0.5);
  const Curve quarter{NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, {{30, 0, 0, 1}, {30 * w, 30 * w, 0, w}, {0, 30, 0, 1}}).value()};
  for (const double angle : {0.2, 0.7, 1.3}) {
    const Vec3 radial{std::cos(angle), std::sin(angle), 0};
    const Vec3 p = 31.2 * radial + Vec3{0, 0, 1.6};
    const auto near = project_to_curve(quarter, 30 * Vec3{std::cos(angle + 1.0 / 30), std::sin(angle + 1.0 / 30), 0});
    ASSERT_TRUE(near) << angle;
    const auto foot = curve_foot_from(quarter, p, near->first);
    ASSERT_TRUE(foot) << angle;
    EXPECT_NEAR((foot->second - 30 * radial).length(), 0, 1e-9) << angle;
  }

  // The blend of BlendsOnBlendsSpendTheSectionBudget, its centres on (x, 8 + √8, 9), as a tube
  // of radius 1 that a third blend rests on.
  const Blend inner{{plane_support({0, 10, 0}, kY), plane_support({0, 0, 10}, kZ)}, 2};
  const Blend outer{{plane_support({0, 0, 10}, kZ),
                     BlendSupport{BlendSupport::Blend{line({0, 8, 8}, kX), 2, Owned<Blend>(inner)}}},
                    1};
  const double y = 8 + std::sqrt(8.0);
  const BlendSupport tube{BlendSupport::Blend{line({0, y, 9}, kX), 1, Owned<Blend>(outer)}};
  for (const Vec3& p : {Vec3{3, y + 1.5, 7}, Vec3{-2, y - 0.5, 9.3}}) {
    SectionBudget budget{1'000'000};
    const auto d = support_distance(tube, p, &budget);
    ASSERT_TRUE(d) << p.debug_text();
    EXPECT_NEAR(d->distance, std::hypot(p.y - y, p.z - 9) - 1, 1e-9) << p.debug_text();
    // The spine's own foot is the centres' here: one step's five centres, which settles it,
    // each refined once onto the supporting tube at five of that blend's centres.
    EXPECT_LE(budget.used, 30u) << p.debug_text();
  }

  // A blend of radius 1 on the plane z = 0 and the cliff edge of a circle of radius 20 at
  // z = 1.6: its centres lie on the circle of radius 20.8 at z = 1. Its spine is that circle
  // moved 0.06 mm aside, so every centre is refined onto the supports: the feet stop at the
  // centres' rounding, on the true centres.
  const Curve edge{Curve::Circle{Frame{{0, 0, 1.6}, kZ, kX}, 20}};
  const Blend under{{plane_support({0, 0, 0}, kZ), BlendSupport{BlendSupport::CliffEdge{edge}}}, 1};
  // Then the same blend with its spine a circle three times as wide, about an axis 5 mm aside: every
  // centre is refined tens of millimetres inwards, in the spine's normal plane, and the centres
  // run at about a third of the spine's speed there. The feet still land on the true centres.
  const Curve ring{Curve::Circle{Frame{{0.05, 0.03, 1}, kZ, kX}, 20.8}};
  const Curve wide{Curve::Circle{Frame{{5, 0, 1}, kZ, kX}, 3 * 20.8}};
  for (const Curve* spine : {&ring, &wide}) {
    const BlendSupport ring_tube{BlendSupport::Blend{*spine, 1, Owned<Blend>(under)}};
    for (const double angle : {0.3, 2.0, 4.5}) {
      const Vec3 p{22.3 * std::cos(angle), 22.3 * std::sin(angle), 1.8};
      SectionBudget budget{1'000'000};
      const auto d = support_distance(ring_tube, p, &budget);
      ASSERT_TRUE(d) << angle;
      EXPECT_NEAR(d->distance, std::hypot(1.5, 0.8) - 1, 1e-9) << angle << (spine == &wide ? " (wide spine)" : "");
    }
  }
}

// A blend of radius 1 in the crease where two rounds of radius 0.8 nearly meet, their spines
// (x, ∓0.005, 0) and (x, 0.005, 1e-4): the two distances barely differ in direction, and meeting
// both exactly would throw the centre 0.018 mm across the crease, along the rounds. The centre
// keeps to the written spine across the crease and meets the radius along it.
// A cliff-edge blend of radius 1 on the plane z = 0 and the edge circle of radius 20 at z = 1.6,
// its spine a B-spline circle of radius 20.8 at z = 1 whose ends lie 2e-7 mm apart: closed as a
// spine (within 1e-6 mm), so the centre past its end is taken a period back. The section plane
// there must be square to the spine at that centre, not continued from its end; else the cliff
// edge passes tenths of a millimetre off the section's circle.
TEST(BlendSection, SectionsPastTheEndOfANearlyClosedSpine) {
  const Curve edge{Curve::Circle{Frame{{0, 0, 1.6}, kZ, kX}, 20}};
  const Blend blend{{plane_support({0, 0, 0}, kZ), BlendSupport{BlendSupport::CliffEdge{edge}}}, 1};
  auto circle = geometry::makeArc({0, 0, 1}, kX, kY, 20.8, 0, 2 * std::numbers::pi);
  ASSERT_TRUE(circle.ok());
  NurbsCurve nearly = *circle;
  nearly.control_points.back().z += 2e-7 * nearly.control_points.back().w;
  nearly.validated = false;
  const Curve spine{nearly};
  ASSERT_TRUE(spine.closed_domain().has_value());
  const auto [lo, hi] = *spine.domain();
  for (const double past : {0.05, 0.2, 0.45}) {
    const double t = hi + past * (hi - lo);
    const auto section = blend_section(BlendSweep{blend, 1, spine}, t);
    ASSERT_TRUE(section.ok()) << past << ": " << section.error().message();
    // The arc runs from the plane's contact below the centre to the edge circle, at the centre's
    // angle about z.
    const Vec3 a = euclid(section->points[0]), b = euclid(section->points[2]);
    const double angle = std::atan2(b.y, b.x);
    EXPECT_NEAR(a.z, 0, 1e-6) << past;
    EXPECT_NEAR(std::hypot(a.x, a.y), 20.8, 1e-6) << past;
    EXPECT_NEAR(std::hypot(b.x, b.y), 20, 1e-6) << past;
    EXPECT_NEAR(b.z, 1.6, 1e-9) << past;
    EXPECT_NEAR(std::remainder(std::atan2(a.y, a.x) - angle, 2 * std::numbers::pi), 0, 1e-6) << past;
  }
}

TEST(BlendSection, CentresInANearlyClosedCreaseKeepToTheSpine) {
  const double d = 0.005, lift = 1e-4;
  const auto round = [&](double y, double z) {
    const Blend inner{{plane_support({0, y, z + 0.8}, kZ), plane_support({0, y - 0.8, z}, kY)}, 0.8};
    return BlendSupport{BlendSupport::Blend{line({0, y, z}, kX), 0.8, Owned<Blend>(inner)}};
  };
  const Blend crease{{round(-d, 0), round(d, lift)}, 1};
  const Curve spine = line({0, 0, 1.8003}, kX);
  for (double t : {0.0, 0.004, 0.02}) {
    auto c = section_centre(BlendSweep{crease, 1, spine}, t);
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_NEAR(c->y, 0, 1e-9) << t;
    for (const auto& [y, z] : {std::pair{-d, 0.0}, std::pair{d, lift}}) {
      EXPECT_NEAR(std::hypot(c->y - y, c->z - z), 1.8, lift / 2 + 1e-7) << t;
    }
    auto s = blend_section(BlendSweep{crease, 1, spine}, t);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_NEAR(euclid(s->points[0]).y, -d * 1.0 / 1.8, 1e-4) << t;
    EXPECT_NEAR(euclid(s->points[2]).y, d * 1.0 / 1.8, 1e-4) << t;
  }
}

TEST(BlendFaces, BeyondTheBudgetTheFaceFails) {
  auto fixture = blend_fixture_bodies().front();
  const TransmitFile file = parse_built(fixture.body.nodes);
  const Node* face = nullptr;
  for (const Node& node : file.nodes) {
    if (node.type_name() == "FACE" && field_node(file, node, "surface")->type_name() == "BLENDED_EDGE") face = &node;
  }
  ASSERT_TRUE(face);
  const Node& blend = *field_node(file, *face, "surface");
  BodyWriter enough(file, std::nullopt);
  ASSERT_TRUE(write_face(enough, *face).ok());
  BodyWriter tight(file, std::nullopt);
  tight.section_budget = 10;
  auto failed = write_face(tight, *face);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "face " + std::to_string(node_key(*face)) + ": blend " +
                                          std::to_string(blend_id(blend)) + ": its sections take too long to evaluate");
}

TEST(BlendLoft, StraightBlendsLoftInOnePass) {
  const Blend blend = two_planes(5, kPi / 2);
  const Curve spine = line({0, 5, 5}, kX);
  auto loft = loft_blend(BlendSweep{blend, 5, spine}, 0, 0.02);
  ASSERT_TRUE(loft.ok()) << loft.error().message();
  EXPECT_LE(loft->deviation, 1e-5);
  const NurbsSurface& s = loft->surface;
  EXPECT_EQ(s.control_points.size(), 9u);
  EXPECT_EQ(s.degree_u, 3u);
  EXPECT_EQ(s.degree_v, 2u);
  EXPECT_EQ(s.knots_v, (std::vector<double>{0, 0, 0, 1, 1, 1}));
  auto corner = s.point_at(0.01, 0.5);
  ASSERT_TRUE(corner.ok());
  EXPECT_NEAR((*corner - Vec3{10, 5, 5}).length(), 5, 1e-9);

  auto flat = loft_blend(BlendSweep{blend, 5, spine}, 0.01, 0.01);
  ASSERT_FALSE(flat.ok());
  EXPECT_EQ(flat.error().message(), "interpolate_curve: parameters must be strictly increasing");

  const auto t = loft_sample_parameters(0, 1);
  EXPECT_EQ(t[1], 0.125);
  EXPECT_EQ(t[8], 1);
  for (double v : loft_sample_parameters(1, 1)) EXPECT_EQ(v, 1);
}

// The trough's blend (blend_fixtures.hpp): the loft closes in on the stretch where the contact
// runs fast pass by pass, its deviation falling by less than half each time.
TEST(BlendLoft, ContactsRunningFastOverAShortStretch) {
  const Trough g;
  const Blend blend = trough_blend(g);
  const Curve spine = line(g.spine_at(0), g.along);
  BlendSweep sweep{blend, g.r, spine, nullptr, true};
  // The usual loft takes the slow fall for a stall and cannot come within 0.001 mm.
  auto usual = loft_blend_split(sweep, -0.01, 0.01);
  ASSERT_FALSE(usual.ok());
  EXPECT_TRUE(usual.error().message().starts_with("no surface through its sections comes within 0.001 mm"));

  sweep.patient_loft = true;
  auto patient = loft_blend_split(sweep, -0.01, 0.01);
  ASSERT_TRUE(patient.ok()) << patient.error().message();
  // Every point of the surface lies on the ball about its section's centre, its first edge on the
  // wall.
  double worst = 0;
  for (int i = 0; i <= 400; ++i) {
    const double u = -0.01 + 0.02 * i / 400;
    auto centre = section_centre(sweep, u);
    ASSERT_TRUE(centre.ok());
    for (double v : {0.0, 0.3, 0.7, 1.0}) {
      auto p = patient->point_at(u, v);
      ASSERT_TRUE(p.ok());
      worst = std::max(worst, std::fabs((*p - *centre).length() - g.r));
      if (v == 0) worst = std::max(worst, std::fabs(g.n.dot(*p - g.wall_point)));
    }
  }
  EXPECT_LE(worst, 1e-3);
}

// The same blend as a face of a file, on a B-spline spine that only runs near the ball's centres:
// the face writer's plain loft fails, and the face is written with the patient refined one.
TEST(BlendFaces, ContactsRunningFastAreLoftedPatiently) {
  const TroughSheet sheet = trough_blend_sheet();
  const TransmitFile file = parse_built(sheet.body.nodes);
  BodyWriter writer(file, std::nullopt);
  auto written = write_face(writer, *node_by_index(file, sheet.face));
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_TRUE(writer.refined_blends.contains(sheet.blend));
  // The refined loft that keeps its passes comes before the one that splits: splitting first
  // would fail after some 5,300 more section centres (18,513 with the patient one first).
  EXPECT_LT(writer.section_evaluations, 21000u);
}

NurbsSurface strip(std::vector<double> knots_u, double x0, std::vector<double> knots_v = {0, 0, 1, 1}) {
  std::vector<std::vector<Vec4>> rows;
  const std::size_t n = knots_u.size() - 4;
  for (std::size_t i = 0; i < n; ++i) rows.push_back({Vec4{x0 + double(i), 0, 0, 1}, Vec4{x0 + double(i), 1, 0, 1}});
  return NurbsSurface::create(3, 1, std::move(knots_u), std::move(knots_v), std::move(rows)).value();
}

TEST(BlendLoft, JoinsAndCreaseKnots) {
  const NurbsSurface left = strip({0, 0, 0, 0, 1, 2, 2, 2, 2}, 0);
  const NurbsSurface right = strip({2, 2, 2, 2, 3, 4, 4, 4, 4}, 4);
  const auto joined = join_lofts(left, right);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->knots_u, (std::vector<double>{0, 0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 4}));
  ASSERT_EQ(joined->control_points.size(), 9u);
  EXPECT_EQ(joined->control_points[5][0].x, 5);  // the right's second row
  EXPECT_FALSE(join_lofts(left, strip({2, 2, 2, 2, 3, 4, 4, 4, 4}, 4, {0, 0, 2, 2})));

  struct Case {
    std::vector<double> knots;
    std::size_t degree;
    std::vector<double> breaks;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1, 1}, 3, {0.5}},
      {{0, 0, 0, 0, 0.5, 0.5, 1, 1, 1, 1}, 3, {0.5}},
      {{0, 0, 0, 0, 0.5, 1, 1, 1, 1}, 3, {}},
      {{0, 0, 0.2, 0.5, 0.5, 1, 1}, 1, {0.2}},
      {{}, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(breakpoint_knots(c.knots, c.degree), c.breaks) << c.degree;
}

// How far the true sections of a blend lie from its loft: the largest distance from the loft of
// the sections' points at v = 0, 0.5 and 1 at `samples` parameters evenly spread over [t0, t1].
double loft_error(const BlendSweep& sweep, const NurbsSurface& loft, double t0, double t1, int samples) {
  double worst = 0;
  geometry::ProjectionStart start;
  for (int i = 0; i < samples; ++i) {
    const double u = t0 + (t1 - t0) * (i + 0.5) / samples;
    for (double v : {0.0, 0.5, 1.0}) {
      auto want = blend_surface_point(sweep, u, v);
      if (!want.ok()) return INFINITY;
      auto foot = geometry::project_point_to_surface(loft, *want, start);
      if (!foot.ok()) return INFINITY;
      worst = std::max(worst, foot->distance);
    }
  }
  return worst;
}

// A ball rolling round a creased wall (blend_fixtures.hpp): where its contact crosses a joint of
// the wall it changes speed, and a loft across it closes in only fourfold per halving. Cut at the
// joints, the loft is made of pieces that are smooth between them.
TEST(BlendLoft, CreasesCutTheLoftOfABallRoundACreasedWall) {
  const CreasedWall g;
  const Blend blend = creased_wall_blend(g);
  const Curve spine = creased_wall_spine(g);
  const BlendSweep sweep{blend, g.r, spine};
  const double joints = g.joints;
  // The contact crosses the wall's joints where the spine has its own: at whole parameters, also
  // round past the spine's end, where it crosses the wall's seam too.
  for (const auto& [t0, t1] : {std::pair{0.0, joints}, std::pair{0.5, joints + 0.5}}) {
    const std::vector<double> breaks = crease_breaks(sweep, t0, t1);
    ASSERT_EQ(breaks.size(), static_cast<std::size_t>(std::ceil(t1 - t0) - 1)) << t0;
    for (std::size_t i = 0; i < breaks.size(); ++i) EXPECT_NEAR(breaks[i], std::ceil(t0) + (t0 == 0) + i, 1e-9);
  }
  {  // On a smooth spine, a circle, the joints are found through the offset wall alone: the
     // centres stand on each joint's radius there.
    const Curve circle{Curve::Circle{Frame{Vec3{0, 0, g.r}, kZ, kX}, 63 + g.thickness + g.r}};
    const BlendSweep refined{blend, g.r, circle, nullptr, true};
    const std::vector<double> breaks = crease_breaks(refined, 0, 2 * kPi);
    ASSERT_EQ(breaks.size(), static_cast<std::size_t>(g.joints - 1));
    for (std::size_t i = 0; i < breaks.size(); ++i) EXPECT_NEAR(breaks[i], 2 * kPi * double(i + 1) / joints, 1e-7);
  }
  auto loft = loft_blend_pieces(sweep, 0, joints);
  ASSERT_TRUE(loft.ok()) << loft.error().message();
  EXPECT_LE(loft_error(sweep, *loft, 0, joints, 2400), 1e-5);
  for (int joint = 1; joint < g.joints; ++joint) {  // the pieces meet at sections: knots of the degree's multiplicity
    EXPECT_EQ(std::count_if(loft->knots_u.begin(), loft->knots_u.end(),
                            [&](double k) { return std::fabs(k - joint) <= 1e-9; }),
              3)
        << joint;
  }
  // Between joints the sections are smooth, and a cubic through them closes in sixteenfold with
  // each halving of their spacing. Here the first pass's eighths of a piece (4 mm) come within a
  // few thousandths of a mm, so a piece needs its 9 first samples, one halving all along and a
  // few more halvings of the spans beside its joints, where the wall bends most: 28 rows are
  // ample. One loft chasing the contacts' change of speed across the joints took 579 rows.
  EXPECT_LE(loft->control_points.size(), static_cast<std::size_t>(28 * g.joints + 1));

  // A face of the blend all the way round, between its contacts with the wall and the floor: its
  // loft is the pieces', which take fewer rows than the one loft.
  std::vector<SpineLoop> band(2);
  std::vector<Vec3> points;
  for (int i = 0; i < 48; ++i) {
    band[0].points.push_back(blend_surface_point(sweep, joints * i / 48, 0).value());
    band[1].points.push_back(blend_surface_point(sweep, joints * (48 - i) / 48, 1).value());
  }
  for (const auto& loop : band) points.insert(points.end(), loop.points.begin(), loop.points.end());
  auto face = blend_face_surface(sweep, points, band, false);
  ASSERT_TRUE(face.ok()) << face.error().message();
  EXPECT_NEAR(face->range.second - face->range.first, joints, 1e-9);
  auto whole = loft_blend_split(sweep, face->range.first, face->range.second);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_LT(face->surface.control_points.size(), whole->control_points.size());
  EXPECT_LE(face->surface.control_points.size(), static_cast<std::size_t>(28 * (g.joints + 1) + 1));
}

TEST(SpineRange, OfLinesCirclesAndBsplines) {
  const Curve circle{Curve::Circle{Frame{{0, 0, 0}, kZ, kX}, 10}};
  std::vector<Vec3> points;
  for (double a : {0.1, 0.2, 6.2}) points.push_back({10 * std::cos(a), 10 * std::sin(a), 0});
  auto folded = spine_range(circle, points, 0, false);
  ASSERT_TRUE(folded);
  EXPECT_NEAR(folded->first, 6.2, 1e-12);
  EXPECT_NEAR(folded->second, 2 * kPi + 0.2, 1e-12);
  points.clear();
  for (int k = 0; k < 12; ++k) points.push_back({10 * std::cos(k * 0.5), 10 * std::sin(k * 0.5), 1});
  const auto whole = spine_range(circle, points, 0.02, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::make_pair(whole->first, whole->second), std::make_pair(0.0, 2 * kPi));

  const Curve straight = line({0, 0, 0}, kX);
  const std::vector<Vec3> along{{10, 1, 0}, {30, 0, 2}};
  const auto r = spine_range(straight, along, 0.02, false);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->first, 0.01 - 0.0004, 1e-15);
  EXPECT_NEAR(r->second, 0.03 + 0.0004, 1e-15);
  EXPECT_FALSE(spine_range(straight, std::vector<Vec3>{{10, 0, 0}}, 0.02, false));

  const Curve nurbs{NurbsCurve::create(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {10, 0, 0, 1}}).value()};
  const std::vector<Vec3> beyond{{2, 1, 0}, {8, 0, 0}, {12, 0, 0}};
  const auto kept = spine_range(nurbs, beyond, 0.02, false);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(kept->first, 0.2 - 0.016, 1e-9);
  EXPECT_EQ(kept->second, 1);
  const auto extended = spine_range(nurbs, beyond, 0.02, true);
  ASSERT_TRUE(extended);
  EXPECT_NEAR(extended->second, 1.2, 1e-6);  // past the end, clamped to the farthest point
}

// Boundary samples round a closed spine 50° apart leave a gap wider than the eighth of a turn
// that marks the open end of a face; 10° apart they take the spine's whole domain, from its own
// start. Loops that go round through them take a whole period from their seam: through the vertex
// of the first loop that has one, else at the last point of the first loop. A loop that runs out
// along the spine and back leaves the range open, as the samples alone do.
TEST(SpineRange, LoopsRoundAClosedSpineTakeTheWholePeriod) {
  const NurbsCurve bspline = nurbs_circle();
  for (const double step : {50.0, 10.0}) {
    const auto ring = [&](double radius, double from, double to) {
      std::vector<Vec3> points;
      const double signed_step = from < to ? step : -step;
      for (double a = from; signed_step > 0 ? a <= to : a >= to; a += signed_step) {
        points.push_back({radius * std::cos(a * kPi / 180), radius * std::sin(a * kPi / 180), 0});
      }
      return points;
    };
    const std::vector<SpineLoop> band{{ring(11, 0, 350), {}}, {ring(9, 350, 0), {}}};
    const Vec3 vertex{9 * std::cos(2.1), 9 * std::sin(2.1), 0};  // on the inner loop, at 2.1 rad
    const std::vector<SpineLoop> band_with_vertex{band[0], {band[1].points, vertex}};
    std::vector<SpineLoop> open{{ring(11, 0, 250), {}}};
    const auto back = ring(9, 250, 0);
    open[0].points.insert(open[0].points.end(), back.begin(), back.end());
    const auto flat = [](const std::vector<SpineLoop>& loops) {
      std::vector<Vec3> points;
      for (const auto& loop : loops) points.insert(points.end(), loop.points.begin(), loop.points.end());
      return points;
    };
    struct Case {
      Curve spine;
      double period, seam, through;  // the seams' parameters: at 350° on the first loop, at the vertex
    };
    for (const Case& c :
         {Case{Curve{Curve::Circle{Frame{{0, 0, 0}, kZ, kX}, 10}}, 2 * kPi, 35 * kPi / 18, 2.1},
          Case{Curve{bspline}, 1, geometry::project_point_to_curve(bspline, band[0].points.back())->t,
               geometry::project_point_to_curve(bspline, vertex)->t}}) {
      const std::vector<Vec3> round_points = flat(band), open_points = flat(open);
      const auto sampled = spine_range(c.spine, round_points, 0.02, false);
      ASSERT_TRUE(sampled);
      if (step == 10) {
        EXPECT_EQ(sampled->first, 0) << step;
        EXPECT_EQ(sampled->second, c.period) << step;
      } else {
        EXPECT_LT(sampled->second - sampled->first, c.period) << step;
      }
      for (const double margin : {0.02, 0.0}) {
        const auto whole = spine_range(c.spine, round_points, margin, margin == 0, band);
        ASSERT_TRUE(whole);
        EXPECT_NEAR(whole->first, c.seam, 1e-12) << step;
        EXPECT_NEAR(whole->second, c.seam + c.period, 1e-12) << step;
        EXPECT_FALSE(whole->through);
        const auto anchored = spine_range(c.spine, round_points, margin, margin == 0, band_with_vertex);
        ASSERT_TRUE(anchored);
        EXPECT_NEAR(anchored->first, c.through, 1e-9) << step;
        EXPECT_NEAR(anchored->second, c.through + c.period, 1e-9) << step;
        EXPECT_EQ(anchored->through, std::optional<Vec3>(vertex));
      }
      const auto left_open = spine_range(c.spine, open_points, 0.02, false, open);
      ASSERT_TRUE(left_open);
      const auto bare = spine_range(c.spine, open_points, 0.02, false);
      ASSERT_TRUE(bare);
      EXPECT_EQ(std::make_pair(left_open->first, left_open->second), std::make_pair(bare->first, bare->second));
      if (step == 50) {
        EXPECT_LT(left_open->second - left_open->first, 0.8 * c.period);
      }
    }
  }
}

// A face over the last three quarters of a turn whose sides lie on intersections charted past
// their ends (one all the way round): each side's chart points are cut to its edge, so its loop runs out
// along the spine and back, and the range stays open.
TEST(SpineRange, ChartedSidesOfAnOpenBlendFace) {
  const FixtureBody sheet = open_blend_on_an_uneven_spine(true);
  const TransmitFile file = parse_built(sheet.nodes);
  const Node* face = nullptr;
  for (const Node& node : file.nodes) {
    if (node.type_name() == "FACE") face = &node;
  }
  ASSERT_NE(face, nullptr);
  const Node* blend = field_node(file, *face, "surface");
  auto spine = read_curve(file, *field_node(file, *blend, "spine"));
  ASSERT_TRUE(spine.ok());
  auto fins = face_loops(file, *face);
  ASSERT_TRUE(fins.ok());
  std::vector<SpineLoop> loops;
  std::vector<Vec3> points;
  for (const auto& loop : *fins) {
    loops.push_back({loop_points(file, loop, true), {}});
    points.insert(points.end(), loops.back().points.begin(), loops.back().points.end());
  }
  for (const Vec3& p : points) {
    const double a = std::atan2(p.y, p.x);
    EXPECT_TRUE(a >= kPi / 2 - 1e-9 || a <= 1e-9) << a;
  }
  const auto range = spine_range(*spine, points, 0.02, false, loops);
  ASSERT_TRUE(range);
  EXPECT_LT(range->second - range->first, 0.9);
}

TEST(CrossSectionEdge, WholeSectionsBecomeCircles) {
  BlendNodes b;
  const auto blend = b.rolling(b.top, b.back, 12);
  const auto bare = b.blend({{"node_id", integer(13)}, {"blend_type", character('R')}, {"range", reals({0, 0})},
                             {"surface", pointers({b.top, b.back})}, {"spine", pointer(b.spine)}});
  const TransmitFile file = parse_built(b.nodes);
  const std::vector<Vec4> across{{0.005, 0, 0, 1}, {0.005, 0.5, 0, 1}, {0.005, 1, 0, 1}};
  const std::vector<Vec4> back{{0.01, 2, 0, 2}, {0.005, 0, 0, 1}};  // (0.005, 1) to (0.005, 0)
  const std::vector<Vec4> half{{0.005, 0, 0, 1}, {0.005, 0.5, 0, 1}};
  struct Case {
    const char* what;
    std::uint32_t blend;
    const std::vector<Vec4>& points;
    Vec3 end;
    std::string outcome;  // "circle", "none" or the error
  };
  const Case cases[] = {
      {"across the blend", blend, across, {5, 8, 10}, "circle"},
      {"back across", blend, back, {5, 8, 10}, "circle"},
      {"half across", blend, half, {5, 8, 10}, "none"},
      {"vertices off the radius", blend, across, {5, 8, 10.3},
       "blend 12: a cross-section edge's vertices stand 3.000e-1 mm off the radius from the spine"},
      {"no radius", bare, across, {5, 8, 10}, "blend 13 has no radius"},
  };
  for (const Case& c : cases) {
    BodyWriter writer(file, std::nullopt);
    EXPECT_FALSE(*cross_section_edge(writer, *node_by_index(file, c.blend), c.points)) << "without edge ends";
    writer.edge_ends = PointPair{{5, 10, 8}, c.end};
    auto edge = cross_section_edge(writer, *node_by_index(file, c.blend), c.points);
    const std::string outcome = !edge ? edge.error().message() : *edge ? "circle" : "none";
    EXPECT_EQ(outcome, c.outcome) << c.what;
    if (outcome == "circle") {
      EXPECT_TRUE((*edge)->same_sense);
      EXPECT_NE(writer.entity_text.find("CIRCLE(''"), std::string::npos);
      EXPECT_NE(writer.entity_text.find(",2.E0)"), std::string::npos) << writer.entity_text;
      EXPECT_NE(writer.entity_text.find(",8.E0,8.E0));"), std::string::npos) << writer.entity_text;  // the centre
    }
  }
}

// The boundary where a blend meets one of its supports, as an INTERSECTION of that support with
// the blend's BLEND_BOUND; chart points refine onto the support under the spine: a plane under a
// rolling-ball or a cliff-edge blend, or the tube of a supporting blend.
TEST(BlendBoundary, IntersectionsWithBlendBounds) {
  constexpr std::uint16_t kIntersection = 38, kBlendBound = 59;
  BlendNodes b;
  const auto rolling = b.rolling(b.top, b.back, 21);
  // A cliff edge along x 2 from the spine; the cliff-edge blend's ball rests on the top.
  const auto edge = b.blend({{"blend_type", character('R')}, {"range", reals({0, 0})},
                             {"spine", pointer(b.s.line(Vec3{0, 10, 8}, kX))}});
  const auto cliff = b.blend({{"blend_type", character('E')}, {"range", reals({0.002, 0.002})},
                              {"surface", pointers({b.top, edge})}, {"spine", pointer(b.spine)}});
  // The same blend on a spine 0.1 mm aside, as a spine fitted through a coarse chart strays: the
  // ball under it would pass the cliff edge 0.1 mm off. The contact is where the blend's sections
  // have it, their centres refined onto the top and the cliff edge, not under the spine.
  const auto aside = b.blend({{"blend_type", character('E')}, {"range", reals({0.002, 0.002})},
                              {"surface", pointers({b.top, edge})},
                              {"spine", pointer(b.s.line(Vec3{0, 8.1, 8}, kX))}});
  const auto both = b.rolling(b.top, b.top, 22);
  const auto other = b.s.plane(Vec3{0, 0, 20}, kZ, kX);
  const auto neither = b.rolling(other, b.back, 23);
  // A blend of radius 2 on the back and the plane z = 2, about (·, 8, 4), and one of radius 2 on
  // the top and that blend's tube, about the spine (·, 8, 8): it touches the tube at z = 6.
  const auto low = b.s.plane(Vec3{0, 0, 2}, kZ, kX);
  const auto supporting = b.blend({{"blend_type", character('R')}, {"range", reals({0.002, 0.002})},
                                   {"surface", pointers({low, b.back})}, {"spine", pointer(b.s.line(Vec3{0, 8, 4}, kX))}});
  const auto resting = b.rolling(b.top, supporting, 25);
  const auto intersection = [&](std::uint32_t blend, bool bound_first, std::uint32_t surface) {
    const auto bound = b.nodes.add(kBlendBound, {{"blend", pointer(blend)}});
    return b.nodes.add(kIntersection, {{"surface", bound_first ? pointers({bound, surface}) : pointers({surface, bound})}});
  };
  struct Case {
    const char* what;
    std::uint32_t node;
    std::optional<double> contact_z;  // where the boundary runs (at y = 8), none when there is none
  };
  const Case cases[] = {
      {"bound first", intersection(rolling, true, b.top), 10},
      {"bound second", intersection(rolling, false, b.top), 10},
      {"cliff-edge blend on its plane", intersection(cliff, true, b.top), 10},
      {"cliff-edge blend on a spine aside", intersection(aside, true, b.top), 10},
      {"cliff-edge blend on its cliff edge", intersection(cliff, true, edge), std::nullopt},
      {"both supports the plane", intersection(both, true, b.top), std::nullopt},
      {"neither support the plane", intersection(neither, true, b.top), std::nullopt},
      {"blend on a supporting blend", intersection(resting, false, supporting), 6},
      {"blend on a plane beside a supporting blend", intersection(resting, true, b.top), 10},
  };
  const TransmitFile file = parse_built(b.nodes);
  for (const Case& c : cases) {
    BodyWriter writer(file, std::nullopt);
    const auto data = blend_boundary_surfaces(writer, *node_by_index(file, c.node));
    ASSERT_EQ(data.has_value(), c.contact_z.has_value()) << c.what;
    if (!data) continue;
    const auto& boundary = std::get<IntersectionSurfaces::BlendBoundary>(data->data);
    EXPECT_EQ(boundary.radius, 2) << c.what;
    // A chord from (0, 7.9, z) to (10, 8.1, z): the point halfway refines to (5, 8, z).
    const double z = *c.contact_z;
    const auto refined = refine_chart_point(*data, {0, 7.9, z}, {10, 0.2, 0}, 0.5, Vec3{10, 0.2, 0}.normalized().value());
    ASSERT_TRUE(refined) << c.what;
    EXPECT_NEAR((*refined - Vec3{5, 8, z}).length(), 0, 1e-7) << c.what;
  }
}

// A fillet on a ball whose support is another node of the ball's sphere, as mirrored features
// have it: the boundary with the ball's face is the blend's boundary when that twin decodes to
// the same sphere bit for bit and the other support is no twin too; its chart points refine onto
// the circle where the ball touches the sphere.
TEST(BlendBoundary, SupportsThatTwinTheSurface) {
  struct Case {
    const char* what;
    SphereSupport support;
    bool boundary;
  };
  const Case cases[] = {
      {"the face's own node", SphereSupport::same_node, true},
      {"a bit-identical twin", SphereSupport::twin, true},
      {"a twin one ulp larger", SphereSupport::twin_one_ulp_larger, false},
      {"both supports twins", SphereSupport::twins_both, false},
  };
  for (const Case& c : cases) {
    const TwinSupportSheet sheet = ball_and_post_fillet_sheet(c.support);
    const TransmitFile file = parse_built(sheet.body.nodes);
    if (c.support == SphereSupport::twin_one_ulp_larger) {
      // The twin's radius as decoded, not only as stored, is the next double above the face's.
      std::vector<double> radii;
      for (const Node& node : file.nodes) {
        if (node.type_name() == "SPHERE") radii.push_back(std::get<Surface::Sphere>(read_surface(file, node)->form).radius);
      }
      EXPECT_EQ(radii, (std::vector<double>{10, std::nextafter(10.0, 11.0)}));
    }
    BodyWriter writer(file, std::nullopt);
    const auto data = blend_boundary_surfaces(writer, *node_by_index(file, sheet.boundary));
    ASSERT_EQ(data.has_value(), c.boundary) << c.what;
    if (!data) continue;
    EXPECT_EQ(std::get<IntersectionSurfaces::BlendBoundary>(data->data).radius, 2) << c.what;
    // Halfway along the chord between the chart's ends, the point refines onto the contact circle
    // of radius 5 at height √75.
    const std::vector<Vec3> chart = read_chart(file, *node_by_index(file, sheet.boundary)).value();
    const Vec3 chord = chart.back() - chart.front();
    const auto refined = refine_chart_point(*data, chart.front(), chord, 0.5, chord.normalized().value());
    ASSERT_TRUE(refined) << c.what;
    EXPECT_NEAR(std::hypot(refined->x, refined->y), 5, 1e-9) << c.what;
    EXPECT_NEAR(refined->z, std::sqrt(75.0), 1e-9) << c.what;
  }
}

// A fillet whose face lies on a blend round a closed spine while its boundary with the ball names
// a stretch of that blend, another BLENDED_EDGE on the same supports (or their twins) with a
// short open spine: the boundary is measured on the face's blend, and its curve keeps to the
// contact circle at every point, not only at the chart's. A stretch of another radius is no
// stretch of the face's blend: measured on it, the chart's points find no contact near them, and
// the body is refused.
TEST(BlendBoundary, BoundsNamingAStretchOfTheFacesBlend) {
  struct Case {
    const char* what;
    SphereSupport support;
    BoundBlend bound;
    bool converts;
  };
  const Case cases[] = {
      {"a stretch on the same supports", SphereSupport::same_node, BoundBlend::stretch, true},
      {"a stretch on a twin of the ball", SphereSupport::twin, BoundBlend::stretch, true},
      {"a stretch of another radius", SphereSupport::same_node, BoundBlend::stretch_of_another_radius, false},
  };
  for (const Case& c : cases) {
    const TwinSupportSheet sheet = ball_and_post_fillet_sheet(c.support, c.bound);
    const TransmitFile file = parse_built(sheet.body.nodes);
    const Node& boundary = *node_by_index(file, sheet.boundary);
    auto step = body_to_step(file, *node_by_index(file, sheet.body.body), sheet.body.body);
    if (!c.converts) {
      ASSERT_FALSE(step) << c.what;
      EXPECT_NE(step.error().message().find("7 of its 7 chart points have no contact of its blend's ball near them"),
                std::string::npos)
          << c.what << ": " << step.error().message();
      continue;
    }
    EXPECT_TRUE(step) << c.what << ": " << (step ? "" : step.error().message());
    BodyWriter writer(file, std::nullopt);
    const auto data = blend_boundary_surfaces(writer, boundary);
    ASSERT_TRUE(data) << c.what;
    EXPECT_TRUE(std::get<IntersectionSurfaces::BlendBoundary>(data->data).spine.closed_domain()) << c.what;
    const auto curve = curve_geometry(writer, boundary);
    ASSERT_TRUE(curve) << c.what << ": " << curve.error().message();
    const auto [t0, t1] = *curve->domain();
    double worst = 0;
    for (int k = 0; k <= 400; ++k) {
      const Vec3 p = curve->point_at(t0 + (t1 - t0) * k / 400).value();
      worst = std::max(worst, std::hypot(std::hypot(p.x, p.y) - 5, p.z - std::sqrt(75.0)));
    }
    EXPECT_LE(worst, 1e-4) << c.what;
  }
}

// A cliff-edge blend whose ball cannot rest on its plane and reach its cliff edge, 7 mm below the
// plane with a radius of 2: the loft has no section there, and its boundary with the plane is
// left to its chart.
TEST(BlendBoundary, CliffEdgeOutOfReachRefinesNothing) {
  constexpr std::uint16_t kIntersection = 38, kBlendBound = 59;
  BlendNodes b;
  const auto edge = b.blend({{"blend_type", character('R')}, {"range", reals({0, 0})},
                             {"spine", pointer(b.s.line(Vec3{0, 10, 3}, kX))}});
  const auto cliff = b.blend({{"blend_type", character('E')}, {"range", reals({0.002, 0.002})},
                              {"surface", pointers({b.top, edge})}, {"spine", pointer(b.spine)}});
  const auto bound = b.nodes.add(kBlendBound, {{"blend", pointer(cliff)}});
  const auto node = b.nodes.add(kIntersection, {{"surface", pointers({bound, b.top})}});
  const TransmitFile file = parse_built(b.nodes);
  BodyWriter writer(file, std::nullopt);
  const auto data = blend_boundary_surfaces(writer, *node_by_index(file, node));
  ASSERT_TRUE(data);
  EXPECT_FALSE(refine_chart_point(*data, {0, 7.9, 10}, {10, 0.2, 0}, 0.5, Vec3{10, 0.2, 0}.normalized().value()));
}

// Intersections charted by two to four points on circles about z, where a blend meets a plane or
// the tube of the blend it rests on, and a spine where a plane meets a blend's offset: each fitted
// within 1e-5 mm of its circle, refined onto the blends' tubes and supports, not through its chart.
TEST(BlendBoundary, CoarseChartsFitOntoTheirCircles) {
  for (const FixtureBody& sheet : {blend_on_a_blend_sheet(), cliff_edge_boundary_sheet()}) {
    const TransmitFile file = parse_built(sheet.nodes);
    BodyWriter writer(file, std::nullopt);
    int fitted = 0;
    for (const Node& node : file.nodes) {
      if (node.type_name() != "INTERSECTION") continue;
      const Vec3 first = read_chart(file, node).value().front();
      const double rho = std::hypot(first.x, first.y), z = first.z;
      const auto curve = curve_geometry(writer, node);
      ASSERT_TRUE(curve) << sheet.name << " " << node.index << ": " << curve.error().message();
      const auto& nurbs = std::get<Curve::Nurbs>(curve->form);
      const auto [t0, t1] = *curve->domain();
      double worst = 0;
      for (int k = 0; k <= 100; ++k) {
        const Vec3 p = nurbs.point_at(t0 + (t1 - t0) * k / 100).value();
        worst = std::max(worst, std::hypot(std::hypot(p.x, p.y) - rho, p.z - z));
      }
      EXPECT_LE(worst, 1e-5) << sheet.name << " " << node.index << " on the circle of radius " << rho << " at z " << z;
      ++fitted;
    }
    EXPECT_EQ(fitted, sheet.faces == 2 ? 3 : 1) << sheet.name;
    // The body converts: no edge strays from its faces.
    auto step = body_to_step(file, *node_by_index(file, sheet.body), sheet.body);
    EXPECT_TRUE(step) << sheet.name << ": " << (step ? "" : step.error().message());
  }
}

// An INTERSECTION of a plane with a blend face's own surface (the BLENDED_EDGE itself): chart
// points refine onto the blend's true tube and the plane, in either order; a blend that cannot be
// read leaves the chart unrefined.
TEST(BlendIntersection, ChartPointsRefineOntoTheBlend) {
  constexpr std::uint16_t kIntersection = 38;
  BlendNodes b;
  const auto rolling = b.rolling(b.top, b.back, 21);
  const auto unread = b.blend({{"node_id", integer(24)}, {"range", reals({0.002, 0})}});
  const auto across = b.s.plane(Vec3{5, 0, 0}, kX, kY);
  const auto intersection = [&](std::uint32_t first, std::uint32_t second) {
    return b.nodes.add(kIntersection, {{"surface", pointers({first, second})}});
  };
  const std::uint32_t blend_first = intersection(rolling, across), blend_second = intersection(across, rolling);
  const std::uint32_t unreadable = intersection(unread, across);
  const TransmitFile file = parse_built(b.nodes);
  for (const std::uint32_t node : {blend_first, blend_second}) {
    BodyWriter writer(file, std::nullopt);
    const auto data = intersection_surfaces(writer, *node_by_index(file, node));
    ASSERT_TRUE(data) << node;
    ASSERT_TRUE(std::holds_alternative<IntersectionSurfaces::Measured>(data->data)) << node;
    // The chord from (5, 10, 8) to (5, 8, 10) across the fillet: its middle refines to the arc's
    // middle, 2 mm from the spine at (5, 8, 8).
    const Vec3 chord{0, -2, 2};
    const auto refined = refine_chart_point(*data, {5, 10, 8}, chord, 0.5, chord.normalized().value());
    ASSERT_TRUE(refined) << node;
    EXPECT_NEAR((*refined - Vec3{5, 8 + std::sqrt(2.0), 8 + std::sqrt(2.0)}).length(), 0, 1e-7) << node;
  }
  BodyWriter writer(file, std::nullopt);
  EXPECT_FALSE(intersection_surfaces(writer, *node_by_index(file, unreadable)));
}

// A curve running along and across a blend, fitted through points of its sections.
TEST(BlendSpCurve, FitsThroughTheSections) {
  const Blend blend = two_planes(5, kPi / 2);
  const Curve spine = line({0, 5, 5}, kX);
  const BlendSweep sweep{blend, 5, spine};
  // u from 0 to 0.02 m along the spine while v runs from 0.2 to 0.9 and back to 0.5.
  const NurbsCurve curve2d =
      NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, {{0, 0.2, 0, 1}, {0.01, 1.6, 0, 1}, {0.02, 0.5, 0, 1}}).value();
  auto fit = fit_blend_sp_curve(sweep, curve2d, 0, 1);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  double worst = 0;
  for (int k = 0; k <= 200; ++k) {
    const double t = k / 200.0;
    const auto want = pcurve_blend_point(curve2d, sweep, t).value();
    const auto foot = geometry::project_point_to_curve(*fit, want).value();
    worst = std::max(worst, foot.distance);
    const Vec3 got = fit->point_at(t).value();
    EXPECT_NEAR((got - Vec3{got.x, 5, 5}).length(), 5, 0.001) << t;  // on the blend's tube
  }
  EXPECT_LE(worst, 0.001);
  EXPECT_NEAR((fit->point_at(0).value() - pcurve_blend_point(curve2d, sweep, 0).value()).length(), 0, 1e-9);
}

}  // namespace
}  // namespace tessora::xt
