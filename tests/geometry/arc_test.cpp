/*
 * Tests makeArc, which builds a circular arc as a degree 2 rational curve from a centre, two axes,
 * a radius and two angles. The cases pin the control points and knots of the result, the number of
 * spans for a given sweep, and the distance of evaluated points from the centre. The last test
 * fixes which message is returned for bad input and so the order of the checks. Angles are in
 * radians, and control points hold coordinates multiplied by their weight.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/curve.hpp"

namespace tessora::geometry {
namespace {

constexpr double pi = std::numbers::pi;

TEST(MakeArc, QuarterCircle) {
  auto arc = makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0, pi / 2);
  ASSERT_TRUE(arc) << arc.error().message();
  // The middle weight is the cosine of half the span. The tangents meet at (1, 1), which is stored
  // multiplied by that weight as (w, w), about (0.7071, 0.7071).
  const double w = std::cos(pi / 4);
  EXPECT_EQ(arc->knots, (std::vector<double>{0, 0, 0, 1, 1, 1}));
  ASSERT_EQ(arc->control_points.size(), 3u);
  EXPECT_EQ(arc->control_points[0], (Vec4{1, 0, 0, 1}));
  EXPECT_NEAR(arc->control_points[1].x, w, 2.3e-16);
  EXPECT_NEAR(arc->control_points[1].y, w, 2.3e-16);
  EXPECT_EQ(arc->control_points[1].w, w);
  // cos(pi / 2) is a tiny non-zero number in double, so the expected x is computed the same way
  // instead of being written as 0.
  EXPECT_EQ(arc->control_points[2], (Vec4{std::cos(pi / 2), 1, 0, 1}));
  // At 0.5 each coordinate is (0.25 + 0.5 w) / (0.5 + 0.5 w), or 0.60355 / 0.85355 = 0.7071, the
  // point at 45 degrees.
  const Vec3 mid = *arc->point_at(0.5);
  EXPECT_NEAR(mid.x, w, 1e-15);
  EXPECT_NEAR(mid.y, w, 1e-15);
}

TEST(MakeArc, SegmentCountsAndKnots) {
  // A span covers at most a quarter turn, with slack for rounding: an excess of 5e-13 over a full
  // turn still gives 4 spans, while 1e-9 over a quarter gives 2. With n spans there are 2n + 1
  // points and 2n + 4 knots, each inner knot doubled; 3 spans give 7 points and 10 knots.
  const std::tuple<double, std::size_t, std::vector<double>> cases[] = {
      {pi / 2, 1, {0, 0, 0, 1, 1, 1}},
      {pi / 2 + 1e-9, 2, {0, 0, 0, 0.5, 0.5, 1, 1, 1}},
      {pi, 2, {0, 0, 0, 0.5, 0.5, 1, 1, 1}},
      {3 * pi / 2, 3, {0, 0, 0, 1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3, 1, 1, 1}},
      {2 * pi, 4, {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}},
      {2 * pi + 5e-13, 4, {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1}},
      {1e-3, 1, {0, 0, 0, 1, 1, 1}},
  };
  for (const auto& [sweep, segments, knots] : cases) {
    // Starting at 0.3 makes the sweep a rounded difference, so exact multiples of a quarter turn
    // must keep their span count despite that error.
    auto arc = makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0.3, 0.3 + sweep);
    ASSERT_TRUE(arc) << sweep << ": " << arc.error().message();
    EXPECT_EQ(arc->control_points.size(), 2 * segments + 1) << sweep;
    EXPECT_EQ(arc->knots, knots) << sweep;
  }
  auto circle = makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0, 2 * pi);
  const Vec4 first = circle->control_points.front();
  const Vec4 last = circle->control_points.back();
  EXPECT_NEAR(first.x, last.x, 1e-15);
  EXPECT_NEAR(first.y, last.y, 1e-15);
}

TEST(MakeArc, PointsLieOnTheCircle) {
  const Vec3 center{1, 2, 3};
  const Vec3 x_axis{2, 0, 0};
  // The axes have lengths 2 and 3, which must not affect the radius. This one points along -z, so
  // growing angles lower z, hence the minus sign in the start check below.
  const Vec3 y_axis{0, 0, -3};
  for (double radius : {0.001, 2.0, 750.0}) {
    for (double sweep : {0.1, pi / 2, 2.0, pi, 4.0, 2 * pi}) {
      auto arc = makeArc(center, x_axis, y_axis, radius, -0.7, -0.7 + sweep);
      ASSERT_TRUE(arc);
      for (int i = 0; i <= 200; ++i) {
        const Vec3 p = *arc->point_at(i / 200.0);
        // The allowed error follows the radius above 1, so 750 allows 7.5e-10 and 0.001 still
        // allows 1e-12.
        EXPECT_NEAR((p - center).length(), radius, 1e-12 * std::fmax(1.0, radius)) << radius << " " << sweep;
        EXPECT_NEAR(p.y, center.y, 1e-12 * std::fmax(1.0, radius));
      }
      const Vec3 start = *arc->point_at(0);
      EXPECT_NEAR(start.x, center.x + radius * std::cos(-0.7), 1e-12 * radius);
      EXPECT_NEAR(start.z, center.z - radius * std::sin(-0.7), 1e-12 * radius);
    }
  }
}

TEST(MakeArc, ScaledAxesGiveTheSameArc) {
  auto unit = makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0, 2);
  auto scaled = makeArc({0, 0, 0}, {2, 0, 0}, {0, 3, 0}, 1, 0, 2);
  // Equality is exact, since normalising (2, 0, 0) and (0, 3, 0) gives the unit axes without
  // rounding.
  EXPECT_EQ(unit->control_points, scaled->control_points);
  auto offset = makeArc({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, 2, -pi / 4, pi / 4);
  ASSERT_EQ(offset->control_points.size(), 3u);
  // The first weight is 1, so the stored values are the point itself: x = 1 + 1.414 = 2.414 and y
  // = 2 - 1.414 = 0.586.
  EXPECT_NEAR(offset->control_points[0].x, 1 + 2 * std::cos(-pi / 4), 1e-15);
  EXPECT_NEAR(offset->control_points[0].y, 2 + 2 * std::sin(-pi / 4), 1e-15);
  EXPECT_EQ(offset->control_points[0].z, 3);
}

TEST(MakeArc, MessagesInOrder) {
  struct Case {
    Vec3 x_axis, y_axis;
    double radius, start, end;
    const char* message;
  };
  // The first row breaks two rules, radius and x axis, and the radius message must win.
  // Comparisons with NaN are false, so NaN input passes the range checks and is reported by the
  // curve's own finiteness check. Infinite angles are caught earlier: a start of -INFINITY makes
  // the sweep infinite, while a start of +INFINITY lies beyond the end.
  const Case cases[] = {
      {{0, 0, 0}, {0, 1, 0}, 0, 0, 1, "makeArc: radius must be positive"},
      {{0, 0, 0}, {0, 1, 0}, 1, 0, 1, "Vec3.normalized: zero-length vector"},
      {{1, 0, 0}, {0, 0, 0}, 1, 0, 1, "Vec3.normalized: zero-length vector"},
      {{1, 0, 0}, {0.001, 1, 0}, 1, 0, 1, "makeArc: xAxis and yAxis must be orthogonal"},
      {{1, 0, 0}, {0, 1, 0}, 1, 1, 1, "makeArc: endAngle must exceed startAngle"},
      {{1, 0, 0}, {0, 1, 0}, 1, 1, 0, "makeArc: endAngle must exceed startAngle"},
      {{1, 0, 0}, {0, 1, 0}, 1, 0, 2 * pi + 2e-12, "makeArc: sweep exceeds full circle"},
      {{1, 0, 0}, {0, 1, 0}, 1, 0, 1e-7, "makeArc: arc tangents are parallel"},
      {{1, 0, 0}, {0, 1, 0}, NAN, 0, 1, "NurbsCurve: control points must be finite with positive weights"},
      {{1, 0, 0}, {0, 1, 0}, 1, NAN, 1, "NurbsCurve: control points must be finite with positive weights"},
      // A NaN end angle was once taken for a full turn.
      {{1, 0, 0}, {0, 1, 0}, 1, 0, NAN, "NurbsCurve: control points must be finite with positive weights"},
      {{1, 0, 0}, {0, 1, 0}, 1, 0, INFINITY, "makeArc: sweep exceeds full circle"},
      {{1, 0, 0}, {0, 1, 0}, 1, 0, -INFINITY, "makeArc: endAngle must exceed startAngle"},
      {{1, 0, 0}, {0, 1, 0}, 1, INFINITY, 1, "makeArc: endAngle must exceed startAngle"},
      {{1, 0, 0}, {0, 1, 0}, 1, -INFINITY, 1, "makeArc: sweep exceeds full circle"},
  };
  for (const auto& c : cases) {
    auto arc = makeArc({0, 0, 0}, c.x_axis, c.y_axis, c.radius, c.start, c.end);
    ASSERT_FALSE(arc) << c.message;
    EXPECT_EQ(arc.error().message(), c.message);
  }
  // The orthogonality check has a tolerance: a tilt of 1e-10 passes, while the 0.001 in the table
  // is refused.
  EXPECT_TRUE(makeArc({0, 0, 0}, {1, 0, 0}, {1e-10, 1, 0}, 1, 0, 1));
}

}  // namespace
}  // namespace tessora::geometry
