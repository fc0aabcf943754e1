/*
 * Pins the vector helpers and interior_knots at their limits: indexing, zero lengths, tiny
 * weights, debug texts and nearly equal knots. Failures come back as results with fixed texts,
 * except for a bad index, which throws.
 */
#include "geometry/vec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace tessora::geometry {
namespace {

void expect_near(const Vec3& a, const Vec3& b, double tolerance = 1e-15) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Vec3, IndexingGivesTheAxesAndThrowsBeyondThem) {
  Vec3 v{1, 2, 3};
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 3);
  v[1] = 5;
  EXPECT_EQ(v.y, 5);
  try {
    (void)std::as_const(v)[3];
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Vec3 index out of bounds: 3");
  }
  EXPECT_THROW(v[7] = 1, std::out_of_range);
}

TEST(Vec3, NormalizedFailsAtOrBelowTheZeroLength) {
  auto tiny = Vec3{0, 0, 1e-13}.normalized();
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().message(), "Vec3.normalized: zero-length vector");
  auto small = Vec3{0, 0, 2e-12}.normalized();
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, (Vec3{0, 0, 1}));
  // A NaN length does not count as zero, so the call succeeds and passes the NaN on to the caller.
  auto nan = Vec3{NAN, 0, 0}.normalized();
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->x));
}

TEST(Vec3, AnyPerpendicularChoosesTheSmallestAxis) {
  // The result is v crossed with the axis of its smallest component, then normalized; the earlier
  // axis wins a tie. For {3, 1, 1} that is y, giving {-1, 0, 3} / sqrt(10).
  const std::pair<Vec3, Vec3> cases[] = {
      {{0, 0, 5}, {0, 1, 0}},
      {{1, 1, 1}, Vec3{0, 1, -1} * (1 / std::sqrt(2.0))},
      {{3, 1, 1}, Vec3{-1, 0, 3} * (1 / std::sqrt(10.0))},
      {{1, 3, 0.5}, Vec3{3, -1, 0} * (1 / std::sqrt(10.0))},
  };
  for (const auto& [v, expected] : cases) {
    auto perpendicular = v.any_perpendicular();
    ASSERT_TRUE(perpendicular);
    expect_near(*perpendicular, expected);
  }
  auto zero = Vec3{}.any_perpendicular();
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "Vec3.normalized: zero-length vector");
}

TEST(Vec4, ToPointDividesByTheWeight) {
  auto zero = Vec4{1, 2, 3, 1e-12}.to_point();
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "cannot project a homogeneous point with zero weight");
  // Only the weight's magnitude is tested, so -2 is accepted and flips the signs.
  auto point = project_homogeneous({1, 2, 3, -2});
  ASSERT_TRUE(point);
  EXPECT_EQ(*point, (Vec3{-0.5, -1, -1.5}));
}

TEST(Vec, DebugTexts) {
  EXPECT_EQ((Vec3{1, 0.25, -3}).debug_text(), "Vec3 { x: 1.0, y: 0.25, z: -3.0 }");
  EXPECT_EQ((Vec4{1e-5, 0, 1e16, 1}).debug_text(), "Vec4 { x: 1e-5, y: 0.0, z: 1e16, w: 1.0 }");
}

TEST(InteriorKnots, KeepsDistinctValuesAwayFromTheEnds) {
  EXPECT_EQ(interior_knots({0, 0, 0, 0.5, 0.5, 1, 1, 1}, 0, 1), (std::vector<double>{0.5}));
  // A knot 5e-13 from an end counts as that end and is dropped.
  EXPECT_EQ(interior_knots({0, 0, 1 - 5e-13, 1, 1}, 0, 1), (std::vector<double>{}));
  EXPECT_EQ(interior_knots({0, 0.3, 0.3 + 5e-13, 1}, 0, 1), (std::vector<double>{0.3}));
  // Compared with the last kept value, so a slow drift collapses only as far as it stays close.
  EXPECT_EQ(interior_knots({0, 0.3, 0.3 + 8e-13, 0.3 + 16e-13, 1}, 0, 1),
            (std::vector<double>{0.3, 0.3 + 16e-13}));
  EXPECT_EQ(interior_knots({}, 0, 1), (std::vector<double>{}));
}

}  // namespace
}  // namespace tessora::geometry
