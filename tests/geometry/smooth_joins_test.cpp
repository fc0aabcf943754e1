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

}  // namespace
}  // namespace tessora::geometry
