#include "geometry/smooth_joins.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tessora::geometry {
namespace {

// Prisms of height 10 along v (degree 1) over a closed section given in the plane by its control
// points (x, y, weight) along u, and the implicit equation of the section's curve (0 on it).
struct Section {
  std::string name;
  std::size_t degree;
  std::vector<double> knots;
  std::vector<std::array<double, 3>> points;
  double (*on_curve)(double x, double y);
  bool smooth;  // whether the pieces can be made to meet smoothly
};

NurbsSurface prism(const Section& section, bool along_u) {
  std::vector<std::vector<Vec4>> lines;
  for (const auto& [x, y, w] : section.points) {
    lines.push_back({Vec4{w * x, w * y, 0, w}, Vec4{w * x, w * y, 10 * w, w}});
  }
  if (along_u) return *NurbsSurface::create(section.degree, 1, section.knots, {0, 0, 1, 1}, std::move(lines));
  std::vector<std::vector<Vec4>> rows(2);
  for (const auto& line : lines) {
    rows[0].push_back(line[0]);
    rows[1].push_back(line[1]);
  }
  return *NurbsSurface::create(1, section.degree, {0, 0, 1, 1}, section.knots, std::move(rows));
}

double circle5(double x, double y) { return std::hypot(x, y) - 5; }
double ellipse53(double x, double y) { return std::hypot(x / 5, y / 3) - 1; }
double square(double x, double y) { return std::fmax(std::fabs(x), std::fabs(y)) - 5; }

TEST(SmoothRationalJoins, SectionsOfTwoOrFourPieces) {
  const double third = 1.0 / 3, w = std::sqrt(0.5);
  const Section sections[] = {
      {"two rational cubic semicircles", 3, {0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1, 1},
       {{5, 0, 1}, {5, 10, third}, {-5, 10, third}, {-5, 0, 1}, {-5, -10, third}, {5, -10, third}, {5, 0, 1}},
       circle5, true},
      {"two rational cubic half ellipses, pieces of unequal spans", 3, {0, 0, 0, 0, 0.3, 0.3, 0.3, 1, 1, 1, 1},
       {{5, 0, 1}, {5, 6, third}, {-5, 6, third}, {-5, 0, 1}, {-5, -6, third}, {5, -6, third}, {5, 0, 1}},
       ellipse53, true},
      // Each join's maps fix the next piece's; the third join then asks for a share of 1.
      {"four rational quadratic quarter circles", 2, {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1},
       {{5, 0, 1}, {5, 5, w}, {0, 5, 1}, {-5, 5, w}, {-5, 0, 1}, {-5, -5, w}, {0, -5, 1}, {5, -5, w}, {5, 0, 1}},
       circle5, false},
      {"a square's corners (no tangent at the joins)", 2, {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1},
       {{5, -5, 1}, {5, 0, 1}, {5, 5, 1}, {0, 5, 1}, {-5, 5, 1}, {-5, 0, 1}, {-5, -5, 1}, {0, -5, 1}, {5, -5, 1}},
       square, false},
  };
  for (const Section& section : sections) {
    for (const bool along_u : {true, false}) {
      const std::string what = section.name + (along_u ? " along u" : " along v");
      const NurbsSurface before = prism(section, along_u);
      const auto after = smooth_rational_joins(before, along_u);
      ASSERT_EQ(after.has_value(), section.smooth) << what;
      if (!after) continue;
      const auto& knots = along_u ? after->knots_u : after->knots_v;
      EXPECT_EQ(knots.front(), section.knots.front()) << what;
      EXPECT_EQ(knots.back(), section.knots.back()) << what;
      // One knot fewer at every join: a net whose interior knots stand fewer times than the
      // degree is smooth there by construction.
      const std::size_t p = section.degree;
      EXPECT_EQ(knots.size(), section.knots.size() - (section.points.size() - 1) / p + 1) << what;
      for (std::size_t r = p + 1; r + 2 * p < knots.size(); ++r) {
        EXPECT_LT(knots[r], knots[r + p - 1]) << what << ": the knot " << knots[r] << " stands " << p << " times";
      }
      // The same surface: every point of the new one on the section's curve, and its corners where
      // they were.
      for (int i = 0; i <= 64; ++i) {
        for (const double t : {0.0, 0.5, 1.0}) {
          const double s = i / 64.0;
          const auto p3 = along_u ? after->point_at(s, t) : after->point_at(t, s);
          ASSERT_TRUE(p3) << what;
          EXPECT_NEAR(section.on_curve(p3->x, p3->y), 0, 1e-12) << what << " at " << s;
          EXPECT_NEAR(p3->z, 10 * t, 1e-12) << what;
        }
      }
      const auto start = along_u ? after->point_at(0, 1) : after->point_at(1, 0);
      ASSERT_TRUE(start);
      EXPECT_NEAR((*start - Vec3{5, 0, 10}).length(), 0, 1e-12) << what;
    }
  }
}

// Curves whose knot stands as often as the degree where they are smooth come back with that knot
// once fewer and every point where it was: a knot inserted up to the degree's multiplicity into a
// smooth curve (polynomial or rational, of degree 1 to 3), and a quadratic like a section that runs
// on behind a double knot. Curves that turn a corner there, even of 1e-4 rad, come back as none.
TEST(SmoothCurveJoins, KnotsTakenOutWhereTheCurveIsSmooth) {
  const NurbsCurve quadratic = *NurbsCurve::create(2, {0, 0, 0, 1, 2, 2, 2}, {{0, 0, 0, 1}, {4, 0, 3, 1}, {9, 0, 2, 1}, {12, 0, 0, 1}});
  const double w = 0.6;
  const NurbsCurve rational =
      *NurbsCurve::create(2, {0, 0, 0, 1, 1, 1}, {{5, 0, 0, 1}, {5 * w, 5 * w, 0, w}, {0, 5, 0, 1}});
  const NurbsCurve cubic = *NurbsCurve::create(
      3, {0, 0, 0, 0, 0.4, 1, 1, 1, 1}, {{0, 0, 0, 1}, {2, 1, 0, 1}, {5, -1, 1, 1}, {8, 2, 0, 1}, {10, 0, 0, 1}});
  const NurbsCurve polyline = *NurbsCurve::create(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {10, 5, 0, 1}});
  for (const NurbsCurve* smooth : {&quadratic, &rational, &cubic, &polyline}) {
    for (const double at : {0.3, 0.7}) {
      const double t = smooth->knots.front() + at * (smooth->knots.back() - smooth->knots.front());
      const auto kinked = insert_knot(*smooth, t, smooth->degree);
      ASSERT_TRUE(kinked);
      ASSERT_TRUE(first_full_knot(kinked->knots, kinked->degree));
      const auto after = smooth_curve_joins(*kinked, 1e-9);
      ASSERT_TRUE(after) << "degree " << smooth->degree << " at " << t;
      EXPECT_EQ(after->knots.size(), kinked->knots.size() - 1);
      EXPECT_FALSE(first_full_knot(after->knots, after->degree));
      for (int i = 0; i <= 50; ++i) {
        const double s = smooth->knots.front() + i * (smooth->knots.back() - smooth->knots.front()) / 50;
        EXPECT_NEAR((*after->point_at(s) - *smooth->point_at(s)).length(), 0, 1e-12) << "degree " << smooth->degree;
      }
    }
  }
  // A straight run-on over [−0.0024, 0] behind a double knot, as a section that a face across the
  // knot leaves smooth.
  const NurbsCurve run_on = *NurbsCurve::create(2, {-0.0024, -0.0024, -0.0024, 0, 0, 0.996, 0.996, 0.996},
                                                {{-0.24, 0, 0, 1}, {-0.12, 0, 0, 1}, {0, 0, 0, 1}, {49.8, 0, 0, 1}, {60, 0, 30, 1}});
  const auto smoothed = smooth_curve_joins(run_on, 1e-9);
  ASSERT_TRUE(smoothed);
  EXPECT_EQ(smoothed->knots, (std::vector<double>{-0.0024, -0.0024, -0.0024, 0, 0.996, 0.996, 0.996}));
  for (int i = 0; i <= 50; ++i) {
    const double s = -0.0024 + i * 0.9984 / 50;
    EXPECT_NEAR((*smoothed->point_at(s) - *run_on.point_at(s)).length(), 0, 1e-12);
  }
  // The same curve turned by 1e-4 rad after the knot has a corner there.
  NurbsCurve cornered = run_on;
  for (std::size_t i = 3; i < cornered.control_points.size(); ++i) {
    auto& q = cornered.control_points[i];
    const double c = std::cos(1e-4), s = std::sin(1e-4);
    q = {c * q.x - s * q.z, q.y, s * q.x + c * q.z, 1};
  }
  EXPECT_FALSE(smooth_curve_joins(cornered, 1e-7));
}

// Joins that are only tangent, the speed changing across the knot, are taken out after the pieces
// past the join are given the speed before it: the same points at other parameters, the domain's
// ends where they were, and past the join the old curve's points at parameters mapped linearly.
TEST(SmoothCurveJoins, TangentJoinsAtChangedParameters) {
  for (const double ratio : {0.5, 3.0}) {
    for (const std::size_t degree : {1u, 2u, 3u}) {
      // Before the knot at 0.4 the pieces run along x, after it on at `ratio` times the speed.
      std::vector<double> knots(degree + 1, 0);
      knots.insert(knots.end(), degree, 0.4);
      knots.insert(knots.end(), degree + 1, 1);
      std::vector<Vec4> points;
      for (std::size_t i = 0; i <= degree; ++i) points.push_back({4.0 * i / degree, 0.5 * i * i, 0, 1});
      const Vec3 join = points.back().xyz(), arriving = join - points[degree - 1].xyz();
      // Past the join the derivative is ratio times the one arriving; the rest bends away.
      points.push_back({join.x + ratio * 1.5 * arriving.x, join.y + ratio * 1.5 * arriving.y, 0, 1});
      for (std::size_t i = 2; i <= degree; ++i) points.push_back({points.back().x + 2, points.back().y - 1.0 * i, 1, 1});
      const NurbsCurve tangent = *NurbsCurve::create(degree, knots, points);
      const auto after = smooth_curve_joins(tangent, 1e-9);
      ASSERT_TRUE(after) << "degree " << degree << " ratio " << ratio;
      EXPECT_EQ(after->knots.front(), 0);
      EXPECT_EQ(after->knots.back(), 1);
      EXPECT_FALSE(first_full_knot(after->knots, degree));
      // Where the join went: the pieces past it, at `ratio` times the speed, are stretched by that
      // ratio, and the whole domain scaled back onto [0, 1]. A degree above 1 keeps its knot there.
      const double k = 0.4 / (0.4 + 0.6 * ratio);
      const auto inner = interior_breakpoints(after->knots, degree);
      EXPECT_EQ(inner.size(), degree > 1 ? 1u : 0u);
      if (!inner.empty()) {
        EXPECT_NEAR(inner.front(), k, 1e-15);
      }
      for (int i = 0; i <= 40; ++i) {
        const double s = i / 40.0;
        const double old = s <= k ? 0.4 * s / k : 0.4 + 0.6 * (s - k) / (1 - k);
        EXPECT_NEAR((*after->point_at(s) - *tangent.point_at(old)).length(), 0, 1e-9) << "degree " << degree << " at " << s;
      }
    }
  }
}

// A net whose lines along u turn with one tangent at a double knot, at speeds in one ratio on every
// line, is the same surface with the knot taken out; along v it stays as it was.
TEST(SmoothSurfaceJoins, TangentJoinsAlongOneDirection) {
  const std::vector<double> section = {0, 0, 0, 0.3, 0.3, 1, 1, 1};
  std::vector<std::vector<Vec4>> rows;
  const double xs[] = {0, 2, 4, 5, 8}, zs[] = {0, 0, 1, 1.5, 0};
  for (int i = 0; i < 5; ++i) rows.push_back({{xs[i], 0, zs[i], 1}, {xs[i], 10, zs[i] + 1, 1}});
  const NurbsSurface net = *NurbsSurface::create(2, 1, section, {0, 0, 1, 1}, rows);
  EXPECT_FALSE(smooth_surface_joins(net, false, 1e-9));
  const auto after = smooth_surface_joins(net, true, 1e-9);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->knots_u.size(), section.size() - 1);
  EXPECT_EQ(after->knots_v, net.knots_v);
  const double k = interior_breakpoints(after->knots_u, 2).front();
  for (int i = 0; i <= 20; ++i) {
    for (const double v : {0.0, 0.5, 1.0}) {
      const double s = i / 20.0, old = s <= k ? 0.3 * s / k : 0.3 + 0.7 * (s - k) / (1 - k);
      EXPECT_NEAR((*after->point_at(s, v) - *net.point_at(old, v)).length(), 0, 1e-9) << s << " " << v;
    }
  }
}

}  // namespace
}  // namespace tessora::geometry
