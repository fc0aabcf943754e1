// Evaluation of decoded curves and surfaces, and the parameter search on curves.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "curve_fixtures.hpp"
#include "shared_helpers.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {
namespace {

using testing::expect_near;
using testing::kPi;
using testing::kShiftedFrame;

constexpr double kPointTolerance = 1e-9;

using testing::nurbs;
using testing::nurbs_circle;

// An open cubic from (0, 0, 0) to (30, 0, 0) bending up in y.
NurbsCurve open_cubic() { return nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{0, 0, 0, 1}, {10, 5, 0, 1}, {20, 5, 0, 1}, {30, 0, 0, 1}}); }

TEST(Evaluation, CurvePointsAndTangents) {
  const Curve line{Curve::Line{{1, 1, 1}, {1, 0, 0}}};
  expect_near(*line.point_at(0.002), {3, 1, 1}, kPointTolerance);
  const Curve circle{Curve::Circle{kShiftedFrame, 5}};
  expect_near(*circle.point_at(kPi / 2), {1, 7, 3}, kPointTolerance);
  expect_near(*circle.tangent(0), kShiftedFrame.y(), kPointTolerance);
  const Curve ellipse{Curve::Ellipse{kShiftedFrame, 4, 2}};
  expect_near(*ellipse.point_at(kPi), {-3, 2, 3}, kPointTolerance);
  expect_near(*ellipse.tangent(kPi / 2), {-1, 0, 0}, kPointTolerance);
  EXPECT_FALSE((Curve{Curve::Line{{0, 0, 0}, {0, 0, 0}}}.tangent(0))) << "a zero direction has no tangent";
  EXPECT_FALSE(line.domain());
  EXPECT_EQ(circle.domain(), (std::pair{0.0, 2 * kPi}));
  EXPECT_FALSE(circle.closed_domain());

  const Curve cubic{open_cubic()};
  expect_near(*cubic.tangent(0), *Vec3{1, 0.5, 0}.normalized(), kPointTolerance);
  EXPECT_EQ(cubic.domain(), (std::pair{0.0, 1.0}));
  // A zero weight: the kernel's refusal passes through.
  const Curve zero{NurbsCurve{1, {0, 0, 1, 1}, {{0, 0, 0, 1e-13}, {1, 0, 0, 1}}}};
  EXPECT_EQ(zero.point_at(0).error().message(), "NurbsCurve: control points must be finite with positive weights");
  EXPECT_FALSE(zero.domain());
  EXPECT_FALSE(zero.tangent(0.5));
}

TEST(Evaluation, ExtendedPoints) {
  // Closed: the point a quarter before the start is the point three quarters along.
  const Curve circle{nurbs_circle()};
  ASSERT_EQ(circle.closed_domain(), (std::pair{0.0, 1.0}));
  expect_near(*circle.point_extended(-0.25), *circle.point_at(0.75), 1e-12);
  expect_near(*circle.point_extended(2.5), *circle.point_at(0.5), 1e-12);
  // Ends 5e-7 mm apart still count as closed.
  auto almost = nurbs_circle();
  almost.control_points.back().y += 5e-7;
  almost.validated = false;
  EXPECT_TRUE(Curve{almost}.closed_domain());
  almost.control_points.back().y += 1e-6;
  almost.validated = false;
  EXPECT_FALSE(Curve{almost}.closed_domain());

  // Open: beyond an end along the chord of a 1e-6 step.
  const Curve cubic{open_cubic()};
  const Vec3 end = *cubic.point_at(1), before = *cubic.point_at(1 - 1e-6);
  const Vec3 beyond = *cubic.point_extended(1.5);
  const Vec3 along = (end - before).normalized().value();
  expect_near(*(beyond - end).normalized(), along, kPointTolerance);
  expect_near(*cubic.point_extended(0.25), *cubic.point_at(0.25), 0);
  const Vec3 start = *cubic.point_at(0), after = *cubic.point_at(1e-6);
  expect_near(*cubic.point_extended(-2), start + -2e6 * (after - start), 1e-6);
}

TEST(Evaluation, SurfacePointsAndNormals) {
  const Surface plane{Surface::Plane{kShiftedFrame}};
  expect_near(*plane.point_at(0.001, 0), {2, 2, 3}, kPointTolerance);
  expect_near(*plane.normal(0.3, -0.2), {0, 0, 1}, kPointTolerance);
  const Surface cylinder{Surface::Cylinder{kShiftedFrame, 10}};
  expect_near(*cylinder.point_at(kPi / 2, 0.002), {1, 12, 5}, kPointTolerance);
  expect_near(*cylinder.normal(0, 0), {1, 0, 0}, 1e-7);
  const Surface cone{Surface::Cone{kShiftedFrame, 10, 0.6, 0.8}};
  expect_near(*cone.point_at(0, 0.004), {1 + 10 + 3, 2, 7}, kPointTolerance);
  expect_near(*cone.normal(0, 0), {0.8, 0, -0.6}, 1e-7);
  const Surface sphere{Surface::Sphere{kShiftedFrame, 10}};
  expect_near(*sphere.normal(1, 0), {std::cos(1.0), std::sin(1.0), 0}, 1e-7);
  EXPECT_EQ(sphere.normal(0, kPi / 2).error().message(), "Vec3.normalized: zero-length vector");
  const Surface torus{Surface::Torus{kShiftedFrame, 10, 2}};
  expect_near(*torus.point_at(kPi, kPi / 2), {-9, 2, 5}, kPointTolerance);
  expect_near(*torus.normal(0, 0), {1, 0, 0}, 1e-7);

  // Offsets add their signed distances along the respective base normals.
  const Surface inner{Surface::Offset{Owned<Surface>(plane), true, 2}};
  const Surface outer{Surface::Offset{Owned<Surface>(inner), false, 5}};
  expect_near(*outer.point_at(0, 0), {1, 2, 0}, kPointTolerance);

  // A spun line parallel to the axis is a cylinder; a swept line is a plane.
  const Curve profile{Curve::Line{{11, 2, 3}, {0, 0, 1}}};
  const Surface spun{Surface::Spun{profile, kShiftedFrame.origin, kShiftedFrame.z}};
  expect_near(*spun.point_at(0.001, kPi / 2), *cylinder.point_at(kPi / 2, 0.001), kPointTolerance);
  expect_near(*spun.normal(0.001, 0), {-1, 0, 0}, 1e-7);
  const Surface swept{Surface::Swept{Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}}, {0, 1, 0}}};
  expect_near(*swept.point_at(0.002, 0.003), {2, 3, 0}, kPointTolerance);
  expect_near(*swept.normal(0, 0), {0, 0, 1}, 1e-7);
  const Surface spun_axis{Surface::Spun{Curve{Curve::Line{{1, 2, 3}, {0, 0, 1}}}, kShiftedFrame.origin, kShiftedFrame.z}};
  EXPECT_EQ(spun_axis.normal(0, 0).error().message(), "Vec3.normalized: zero-length vector");
}

TEST(Search, SampleCountsAndEnds) {
  // A cubic with one span: 8 samples in the span and hi, and 8 more on each extended side. The
  // curve is x = 3t, so the evaluated points name the samples.
  const Curve line_like{nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}})};
  const auto samples = [&](bool start, bool end) {
    std::vector<double> xs;
    const auto first_is_best = [&](const Vec3& p) {
      xs.push_back(p.x / 3);
      return xs.size() == 1 ? 0.0 : 1.0;
    };
    line_like.closest_parameter(start, end, first_is_best);
    return xs;
  };
  std::vector<double> expected;
  for (int j = 0; j < 8; ++j) expected.push_back(-1 + j / 8.0);
  for (int j = 0; j <= 8; ++j) expected.push_back(j / 8.0);
  for (int j = 1; j <= 8; ++j) expected.push_back(1 + j / 8.0);
  const auto both = samples(true, true);
  ASSERT_GE(both.size(), 25u);
  ASSERT_LE(both.size(), 25u + 102u);
  for (std::size_t i = 0; i < 25; ++i) EXPECT_NEAR(both[i], expected[i], 1e-9) << i;
  const auto domain_only = samples(false, false);
  ASSERT_GE(domain_only.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(domain_only[i], expected[8 + i], 1e-12) << i;
  // The first sample is best: the bracket [2·t0 − t1, t1] is clamped at lo without extension.
  for (std::size_t i = 9; i < domain_only.size(); ++i) EXPECT_GE(domain_only[i], 0) << i;

  // Without extension the foot of a point beyond the end is the end; with extension it lies beyond.
  const Curve cubic{open_cubic()};
  const auto foot = cubic.closest_parameter(false, false, PointDistance{{40, 0, 0}});
  ASSERT_TRUE(foot);
  EXPECT_NEAR(*foot, 1, kPointTolerance);
  const auto beyond = cubic.closest_parameter(false, true, PointDistance{{40, 0, 0}});
  ASSERT_TRUE(beyond);
  EXPECT_GT(*beyond, 1.01);
  // The foot of a point near angle 0 of a circle may be a small negative angle: nothing wraps it.
  const Curve circle{Curve::Circle{Frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, 10}};
  const auto angle = circle.closest_parameter(false, false, PointDistance{{20, -0.01, 0}});
  ASSERT_TRUE(angle);
  EXPECT_NEAR(*angle, std::atan2(-0.01, 20), 1e-8);
  // A closed curve searches across its seam and answers inside [lo, hi).
  const Curve closed{nurbs_circle()};
  const auto seam = closed.closest_parameter(false, false, PointDistance{{20, -0.01, 0}});
  ASSERT_TRUE(seam);
  EXPECT_GE(*seam, 0);
  EXPECT_LT(*seam, 1);
  expect_near(*closed.point_at(*seam), *Vec3{20, -0.01, 0}.normalized() * 10, 1e-6);
  // A curve that fails validation gives none; a residual that is never zero still answers.
  const Curve invalid{NurbsCurve{2, {0, 1}, {}}};
  EXPECT_FALSE(invalid.closest_parameter(true, true, PointDistance{{0, 0, 0}}));
  EXPECT_TRUE(cubic.closest_parameter(true, true, CircleResidual{{0, 100, 0}, {0, 0, 1}, 1}));
  EXPECT_FALSE(cubic.closest_parameter(false, false, [](const Vec3&) { return NAN; }));
}

// Each thread keeps the scan points of its recent curves: a search with them answers bit for bit
// as one on a thread that never searched, for curves that differ in one weight or one knot, with
// and without extension, interleaved, and after more curves than are kept pushed them out.
TEST(Search, RepeatedScansAnswerAsFreshOnes) {
  std::vector<Curve> curves{Curve{open_cubic()}, Curve{nurbs_circle()}};
  NurbsCurve heavier = open_cubic();
  heavier.control_points[1] = {20, 10, 0, 2};  // (10, 5, 0) at weight 2
  curves.push_back(Curve{heavier});
  curves.push_back(Curve{nurbs(3, {0, 0, 0, 0, 0.4, 1, 1, 1, 1}, {{0, 0, 0, 1}, {10, 5, 0, 1}, {15, -3, 2, 1}, {20, 5, 0, 1}, {30, 0, 0, 1}})});
  curves.push_back(Curve{nurbs(3, {0, 0, 0, 0, 0.6, 1, 1, 1, 1}, {{0, 0, 0, 1}, {10, 5, 0, 1}, {15, -3, 2, 1}, {20, 5, 0, 1}, {30, 0, 0, 1}})});
  const std::vector<Vec3> points{{40, 0, 0}, {12, 9, 1}, {-5, 1, 0}, {15, -1, 1}};
  struct Search {
    std::size_t curve;
    bool start, end;
    Vec3 point;
  };
  std::vector<Search> searches;
  for (std::size_t c = 0; c < curves.size(); ++c) {
    for (const bool start : {false, true}) {
      for (const bool end : {false, true}) {
        for (const Vec3& p : points) searches.push_back({c, start, end, p});
      }
    }
  }
  const auto run = [&](const Search& s) {
    return curves[s.curve].closest_parameter(s.start, s.end, PointDistance{s.point});
  };
  std::vector<std::optional<double>> fresh(searches.size());
  for (std::size_t i = 0; i < searches.size(); ++i) std::thread([&, i] { fresh[i] = run(searches[i]); }).join();

  const auto expect_fresh = [&](std::size_t i, const char* when) {
    const auto got = run(searches[i]);
    ASSERT_EQ(got.has_value(), fresh[i].has_value()) << when << " " << i;
    if (got) { EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*fresh[i])) << when << " " << i; }
  };
  for (std::size_t i = 0; i < searches.size(); ++i) expect_fresh(i, "in order");
  for (std::size_t i = searches.size(); i-- > 0;) expect_fresh(i, "backwards");
  for (int k = 0; k < 40; ++k) {  // more curves than a thread keeps
    const Curve other{nurbs(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {1.0 + k, 0, 0, 1}})};
    other.closest_parameter(false, false, PointDistance{{0, 1, 0}});
  }
  for (std::size_t i = 0; i < searches.size(); ++i) expect_fresh(i, "after others");
}

TEST(Search, ObjectivesFindTheirPlaces) {
  const Curve line{Curve::Line{{0, 0, 0}, {1, 0, 0}}};
  // Where the line meets a sphere pair at equal distance 5 from (0, 3, 0) and (8, 3, 0): x = 4.
  const auto t = line.closest_parameter(false, false, TwoSphereResidual{{0, 3, 0}, {8, 3, 0}, 5});
  ASSERT_TRUE(t);
  EXPECT_NEAR(*t, 0.004, kPointTolerance);
  // Closest to a skew line through (3, 0, 2) along z: x = 3.
  const auto u = line.closest_parameter(false, false, LineDistance{{3, 7, 2}, {0, 0, 1}});
  ASSERT_TRUE(u);
  EXPECT_NEAR(*u, 0.003, kPointTolerance);
  // Meets the circle of radius 2 about (5, 0, 0) in the plane z = 0 at x = 3 or x = 7.
  const auto v = line.closest_parameter(false, false, CircleResidual{{5, 0, 0}, {0, 0, 1}, 2});
  ASSERT_TRUE(v);
  EXPECT_NEAR(std::fabs(*v - 0.005), 0.002, kPointTolerance);
}

TEST(Search, ManySpans) {
  // 600 spans: 2 samples per span and 256 extension samples a side.
  std::vector<double> knots = {0, 0};
  std::vector<Vec4> points;
  for (int i = 0; i <= 600; ++i) {
    points.push_back({static_cast<double>(i), std::sin(i * 0.1), 0, 1});
    if (i > 0 && i < 600) knots.push_back(i);
  }
  knots.insert(knots.end(), {600, 600});
  const Curve polyline{nurbs(1, knots, points)};
  std::size_t evaluations = 0;
  const auto count = [&](const Vec3& p) {
    ++evaluations;
    return std::fabs(p.x - 300.3);
  };
  const auto t = polyline.closest_parameter(true, true, count);
  ASSERT_TRUE(t);
  EXPECT_NEAR(*t, 300.3, 1e-6);
  EXPECT_GE(evaluations, 1201u + 512u);
  EXPECT_LE(evaluations, 1201u + 512u + 102u);
}

}  // namespace
}  // namespace tessora::xt
namespace tessora::xt {
namespace {

// A uniform cubic B-spline ring closed round z through eight irregular points, swept from z = 0 to
// a larger ring at z = 10 (v linear), as periodic transmit data; `point` evaluates it on its own
// (the uniform cubic's blending functions, u taken into [0, 8)).
struct PeriodicBand {
  std::vector<Vec3> low, high;
  PeriodicBand() {
    const double radii[8] = {5, 7, 4.5, 6, 5.5, 8, 4, 6.5};
    for (int i = 0; i < 11; ++i) {
      const double a = i * kPi / 4 + 0.1 * std::sin(3.0 * (i % 8)), r = radii[i % 8];
      low.push_back({r * std::cos(a), r * std::sin(a), 0});
      high.push_back({r * std::cos(a) + 1, 1.2 * r * std::sin(a), 10});
    }
  }
  Vec3 point(double u, double v) const {
    u -= 8 * std::floor(u / 8);
    const int span = std::min(7, static_cast<int>(u));
    const double t = u - span;
    const double b[4] = {(1 - t) * (1 - t) * (1 - t) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                         (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
    Vec3 p{0, 0, 0};
    for (int i = 0; i < 4; ++i) p = p + b[i] * ((1 - v) * low[span + i] + v * high[span + i]);
    return p;
  }
  Vec3 normal(double u, double v) const {
    const double h = 1e-6;
    const Vec3 su = (1 / (2 * h)) * (point(u + h, v) - point(u - h, v));
    return *su.cross(point(u, 1) - point(u, 0)).normalized();
  }
  std::uint32_t node(NodeBuilder& n) const {
    BsplineData bu, bv{.degree = 1, .knots = {0, 1}, .multiplicities = {2, 2}};
    bu.degree = 3;
    for (int k = -3; k <= 11; ++k) bu.knots.push_back(k);
    bu.multiplicities.assign(bu.knots.size(), 1);
    for (std::size_t i = 0; i < low.size(); ++i) {
      for (const Vec3& p : {low[i], high[i]}) bu.vertices.insert(bu.vertices.end(), {p.x / 1000, p.y / 1000, p.z / 1000});
    }
    return n.b_surface(bu, bv, static_cast<std::int64_t>(low.size()), 2);
  }
};

// The offset of a periodic base near both ends of its period and past them: its point and normal
// are the base's point moved along the base's unit normal, evaluated a period back past an end
// (the clamped net stops at the end, where the offset stayed: 0.5 mm off 0.1 past it, and no
// normal there). The true offset points measure 0 from the offset surface.
TEST(Evaluation, OffsetOfAPeriodicBaseAcrossItsPeriodEnd) {
  const PeriodicBand band;
  for (const double d : {1.0, -0.5}) {
    NodeBuilder n;
    const auto offset = n.add(code::kOffsetSurf, {{"surface", pointer(band.node(n))}, {"offset", real(d / 1000)}});
    const TransmitFile file = parse_built(n);
    const auto surface = read_surface(file, *node_by_index(file, offset));
    ASSERT_TRUE(surface) << surface.error().message();
    for (const double u : {0.0, 1e-9, 1e-3, 0.1, 7.9, 8 - 1e-9, 8.0, 8 + 1e-9, 8 + 1e-6, 8.001, 8.1, -1e-3, -0.1, 16.5}) {
      for (const double v : {0.0, 0.5, 1.0}) {
        const Vec3 want = band.point(u, v) + d * band.normal(u, v);
        const auto point = surface->point_at(u, v);
        ASSERT_TRUE(point) << u;
        EXPECT_LT((*point - want).length(), 1e-8) << "d " << d << ", u " << u << ", v " << v;
        const auto normal = surface->normal(u, v);
        ASSERT_TRUE(normal) << "d " << d << ", u " << u << ", v " << v << ": " << normal.error().message();
        EXPECT_LT((*normal - band.normal(u, v)).length(), 1e-6) << "d " << d << ", u " << u << ", v " << v;
        const auto distance = surface->signed_distance(want);
        ASSERT_TRUE(distance) << u;
        EXPECT_LT(std::fabs(distance->distance), 1e-9) << "d " << d << ", u " << u << ", v " << v;
      }
    }
  }
}

}  // namespace
}  // namespace tessora::xt
