/*
 * Checks surfaces made by turning a generatrix curve about an axis, and the sphere built in the
 * same form. Rows of the control net follow the turn along u, and columns follow the generatrix
 * along v. The tests go from segment counts and knots to control points near the axis, then to
 * refused input, and last to evaluated points. Refusals are compared by their full message, so
 * they also fix which check speaks first.
 */
#include "geometry/revolution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "fixtures.hpp"
#include "random_nurbs.hpp"
#include "vec_checks.hpp"

namespace tessora::geometry {
namespace {

using testing::kPi;
using testing::segment;
using testing::expect_vec_near;

TEST(MakeRevolution, SegmentCountsAndRefusedSweeps) {
  const NurbsCurve line = segment({2, 0, 0}, {3, 0, 5});
  struct Case {
    double theta;
    std::size_t rows;  // 0: refused
  };
  // A sweep takes one segment for each quarter turn begun, and n segments need 2n + 1 rows: 1.5π
  // gives 3 segments and 7 rows. The values just past a limit pin the tolerance: π/2 + 1e-13 still
  // counts as one segment while π/2 + 1e-9 needs two, and 2π + 5e-13 is accepted while 2π + 2e-12
  // is refused.
  const Case cases[] = {
      {kPi / 2, 3}, {kPi / 2 + 1e-13, 3}, {kPi / 2 + 1e-9, 5}, {kPi, 5},          {1.5 * kPi, 7},
      {2 * kPi, 9}, {2 * kPi + 5e-13, 9}, {2 * kPi + 2e-12, 0}, {1e-12, 0},       {0, 0},
      {-1, 0},      {INFINITY, 0},        {-INFINITY, 0},       {1e-5, 3},
  };
  for (const Case& c : cases) {
    auto s = makeRevolution({0, 0, 0}, {0, 0, 1}, line, c.theta);
    if (c.rows == 0) {
      ASSERT_FALSE(s) << c.theta;
      EXPECT_EQ(s.error().message(), "makeRevolution: theta must be in (0, 2*PI]");
      continue;
    }
    ASSERT_TRUE(s) << c.theta << " " << s.error().message();
    EXPECT_EQ(s->control_points.size(), c.rows) << c.theta;
    EXPECT_EQ(s->knots_u, circle_knots((c.rows - 1) / 2));
    EXPECT_EQ(s->knots_v, line.knots);
    EXPECT_EQ(s->degree_u, 2u);
    EXPECT_EQ(s->degree_v, 1u);
    EXPECT_TRUE(s->validated);
    EXPECT_FALSE(s->analytic.filled());
  }
  // A NaN sweep passes the range test and ends as a net of NaN points, which validation refuses.
  EXPECT_EQ(makeRevolution({0, 0, 0}, {0, 0, 1}, line, NAN).error().message(),
            "NurbsSurface: control points must be finite with positive weights");
  // An axis need not have unit length, but one of length 1e-13 counts as zero.
  EXPECT_EQ(makeRevolution({0, 0, 0}, {0, 0, 1e-13}, line, kPi).error().message(), "Vec3.normalized: zero-length vector");
  // A segment of about 1e-6 radians or less has parallel end tangents.
  EXPECT_EQ(makeRevolution({0, 0, 0}, {0, 0, 1}, line, 1e-7).error().message(),
            "makeRevolution: arc tangents are parallel");
}

TEST(CircleKnots, Patterns) {
  // Zero segments give the same knots as one. Otherwise each interior knot i/n stands twice,
  // making 2n + 4 knots: 10 for n = 3, which fits 7 control points of degree 2.
  EXPECT_EQ(circle_knots(0), (std::vector<double>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(circle_knots(1), (std::vector<double>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(circle_knots(3), (std::vector<double>{0, 0, 0, 1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3, 1, 1, 1}));
  EXPECT_EQ(circle_knots(4), (std::vector<double>{0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}));
}

TEST(MakeRevolution, PolesAndFuzzyPoles) {
  // The generatrix ends on the axis: that column repeats its point, weights w·wm and w.
  const NurbsCurve cone = *NurbsCurve::create(1, {0, 0, 1, 1}, {{4, 0, 0, 2}, {0, 0, 6, 2}});
  // The control points are homogeneous: {4, 0, 0, 2} is the point (2, 0, 0) and {0, 0, 6, 2} is
  // (0, 0, 3) on the axis.
  auto s = makeRevolution({0, 0, 0}, {0, 0, 1}, cone, 2 * kPi);
  ASSERT_TRUE(s);
  const double wm = std::cos(kPi / 4);
  for (std::size_t row = 0; row < 9; ++row) {
    const Vec4& p = s->control_points[row][1];
    // Odd rows are the middle points of the quarter arcs and carry the extra factor cos(π/4). Even
    // rows keep the weight 2 and so hold (0, 0, 6, 2).
    const double w = row % 2 == 1 ? 2 * wm : 2;
    EXPECT_EQ(p, (Vec4{0 * w, 0 * w, 3 * w, w})) << row;
  }

  // A point some distance from the axis, against a radial extent of 10.
  const auto with_offset = [](double offset) {
    return *NurbsCurve::create(1, {0, 0, 1, 1}, {{10, 0, 0, 1}, {offset, 0, 5, 1}});
  };
  auto pole = makeRevolution({0, 0, 0}, {0, 0, 1}, with_offset(1e-8), kPi);
  ASSERT_TRUE(pole);
  // Taken as a pole, the point keeps its x of 1e-8 in each row and only the weight changes.
  EXPECT_EQ(pole->control_points[1][1], (Vec4{wm * 1e-8, 0, wm * 5, wm}));  // unturned
  // The offsets are strings because the message must print them in exactly this form. Both lie
  // between the pole at 1e-8 above and the clear point at 2e-3 below.
  for (const char* offset : {"0.00001", "0.0001"}) {
    auto fuzzy = makeRevolution({0, 0, 0}, {0, 0, 1}, with_offset(std::stod(offset)), kPi);
    ASSERT_FALSE(fuzzy);
    EXPECT_EQ(fuzzy.error().message(),
              "makeRevolution: generatrix control point 1 sits " + std::string(offset) +
                  " from the axis, neither on it nor clear of it against the generatrix's 10 radial extent (a "
                  "fuzzy pole)");
  }
  auto clear = makeRevolution({0, 0, 0}, {0, 0, 1}, with_offset(2e-3), kPi);
  ASSERT_TRUE(clear);
  // Halfway through a half turn is 90°, so the offset along x now lies along y.
  expect_vec_near(*clear->point_at(0.5, 1), {0, 2e-3, 5}, 1e-15);
}

TEST(MakeRevolution, BadGeneratrices) {
  NurbsCurve light = segment({1, 0, 0}, {1, 0, 1});
  // The weight is positive but so small that it counts as zero in the projection.
  light.control_points[1].w = 1e-13;
  // The field was changed after the curve was made, so a set flag would vouch for values that were
  // never checked.
  light.validated = false;
  EXPECT_EQ(makeRevolution({0, 0, 0}, {0, 0, 1}, light, kPi).error().message(),
            "cannot project a homogeneous point with zero weight");
  NurbsCurve bad_knots = segment({1, 0, 0}, {1, 0, 1});
  bad_knots.knots = {0, 0, 1, 0.5};
  bad_knots.validated = false;
  EXPECT_EQ(makeRevolution({0, 0, 0}, {0, 0, 1}, bad_knots, kPi).error().message(),
            "KnotVector: knots must be non-decreasing");
  NurbsCurve nan = segment({1, 0, 0}, {1, 0, 1});
  // The NaN is reported by the finished surface's validation, not by a check of the generatrix.
  nan.control_points[0].x = NAN;
  nan.validated = false;
  EXPECT_EQ(makeRevolution({0, 0, 0}, {0, 0, 1}, nan, kPi).error().message(),
            "NurbsSurface: control points must be finite with positive weights");
}

// Random generatrices about random axes: every surface point keeps the axis distance and height
// of the generatrix point at its v, and u turns it by the angle of its arc.
TEST(MakeRevolution, SurfacePointsKeepTheGeneratrixRadiusAndHeight) {
  std::mt19937_64 rng(71);
  std::uniform_real_distribution<double> c(-5.0, 5.0), unit(0.0, 1.0), sweep(0.2, 2 * kPi);
  for (int trial = 0; trial < 40; ++trial) {
    const Vec3 center{c(rng), c(rng), c(rng)};
    // The axis must have unit length here, because the dot products below are read as heights and
    // the cross product as a turned radius.
    const Vec3 axis = *Vec3{c(rng), c(rng), c(rng)}.normalized();
    const NurbsCurve generatrix = testing::random_curve(rng, 1 + rng() % 4, 1 + rng() % 4, trial % 2 == 0);
    // Every fifth trial makes a full turn, which a random sweep would hardly ever hit.
    const double theta = trial % 5 == 0 ? 2 * kPi : sweep(rng);
    auto s = makeRevolution(center, axis, generatrix, theta);
    ASSERT_TRUE(s) << s.error().message();
    for (int k = 0; k < 20; ++k) {
      const double u = unit(rng), v = unit(rng);
      const Vec3 p = *s->point_at(u, v);
      const Vec3 g = *generatrix.point_at(v);
      // Splits a point into its height along the axis and the length of what remains, its distance
      // from the axis.
      const auto radius_height = [&](const Vec3& x) {
        const double h = (x - center).dot(axis);
        return std::pair{(x - center - h * axis).length(), h};
      };
      const auto [rp, hp] = radius_height(p);
      const auto [rg, hg] = radius_height(g);
      EXPECT_NEAR(rp, rg, 1e-10 * 30) << trial;
      EXPECT_NEAR(hp, hg, 1e-10 * 30) << trial;
    }
    // u = 0 is the generatrix, u = 1 the generatrix turned by theta.
    const Vec3 g = *generatrix.point_at(0.3);
    expect_vec_near(*s->point_at(0, 0.3), g, 1e-12);
    const Vec3 foot = center + (g - center).dot(axis) * axis;
    const Vec3 radial = g - foot;
    // Only the part perpendicular to the axis turns. For a quarter turn about +Z, the radial part
    // (1, 0, 0) becomes (0, 1, 0).
    const Vec3 turned = foot + std::cos(theta) * radial + std::sin(theta) * axis.cross(radial);
    expect_vec_near(*s->point_at(1, 0.3), turned, 1e-11);
  }
}

TEST(MakeSphere, PointsPolesAndReference) {
  auto s = makeSphere({0, 0, 0}, 1, {0, 0, 1}, Vec3{1, 0, 0});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->control_points.size(), 9u);
  // The half circle from pole to pole takes two quarter arcs, hence 5 columns, and the full turn
  // takes four, hence 9 rows.
  EXPECT_EQ(s->control_points[0].size(), 5u);
  EXPECT_EQ(s->knots_v, (std::vector<double>{0, 0, 0, 0.5, 0.5, 1, 1, 1}));
  expect_vec_near(*s->point_at(0, 0.5), {1, 0, 0}, 1e-15);
  expect_vec_near(*s->point_at(0.25, 0.5), {0, 1, 0}, 1e-15);
  // At v = 0 and v = 1 the whole range of u falls on one pole.
  for (double u : {0.0, 0.3, 0.77, 1.0}) {
    expect_vec_near(*s->point_at(u, 0), {0, 0, -1}, 1e-15);
    expect_vec_near(*s->point_at(u, 1), {0, 0, 1}, 1e-15);
  }
  // A reference along the axis falls back to the axis's perpendicular, (0, 1, 0) for +Z.
  for (const std::optional<Vec3>& reference : {std::optional<Vec3>{Vec3{0, 0, 3}}, std::optional<Vec3>{}}) {
    auto fallback = makeSphere({0, 0, 0}, 1, {0, 0, 1}, reference);
    ASSERT_TRUE(fallback);
    expect_vec_near(*fallback->point_at(0, 0.5), {0, 1, 0}, 1e-15);
  }
  // A reference off the axis is made perpendicular to it.
  auto tilted = makeSphere({1, 2, 3}, 2, {0, 0, 5}, Vec3{1, 1, 7});
  ASSERT_TRUE(tilted);
  // Without its part along the axis, the reference (1, 1, 7) becomes (1, 1, 0). Scaled to the
  // radius 2, that is √2 in x and in y from the center.
  expect_vec_near(*tilted->point_at(0, 0.5), {1 + std::sqrt(2.0), 2 + std::sqrt(2.0), 3}, 1e-14);
  // NaN needs a check of its own kind: a plain radius <= 0 is false for it and would let it
  // through.
  for (double radius : {0.0, -1.0, 1e-12, double(NAN)}) {
    auto bad = makeSphere({0, 0, 0}, radius, {0, 0, 1}, std::nullopt);
    ASSERT_FALSE(bad);
  }
  EXPECT_EQ(makeSphere({0, 0, 0}, 0, {0, 0, 1}, std::nullopt).error().message(), "makeSphere: radius must be positive");
  EXPECT_EQ(makeSphere({0, 0, 0}, -1, {0, 0, 1}, std::nullopt).error().message(), "makeSphere: radius must be positive");
  EXPECT_EQ(makeSphere({0, 0, 0}, 1, {0, 0, 0}, std::nullopt).error().message(), "Vec3.normalized: zero-length vector");
}

}  // namespace
}  // namespace tessora::geometry
