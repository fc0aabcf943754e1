// Signed distance of points from decoded surfaces: the closed forms, the kernel's projection on a
// B-spline surface, offsets, spun and swept surfaces, and the points that have no answer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "curve_fixtures.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {
namespace {

using testing::nurbs;
using testing::nurbs_circle;

const double kHalf = std::sqrt(0.5);
const Frame kFrame{{1, 2, 3}, {0, 0, 1}, {1, 0, 0}};

void expect_near(const Vec3& a, const Vec3& b, double eps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// A bicubic patch over [0, 30]² in x and y with a bump of height 10 in the middle; its normal
// points up (+z).
NurbsSurface bump() {
  std::vector<std::vector<Vec4>> rows;
  for (int i = 0; i < 4; ++i) {
    std::vector<Vec4> row;
    for (int j = 0; j < 4; ++j) {
      const bool inner = (i == 1 || i == 2) && (j == 1 || j == 2);
      row.push_back({10.0 * i, 10.0 * j, inner ? 10.0 : 0.0, 1});
    }
    rows.push_back(row);
  }
  auto s = NurbsSurface::create(3, 3, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1}, rows);
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

Surface spun_line(const Vec3& start, const Vec3& direction) {
  return Surface{Surface::Spun{Curve{Curve::Line{start, direction}}, {0, 0, 0}, {0, 0, 1}}};
}

TEST(SignedDistance, ClosedFormsAndReductions) {
  const Surface plane{Surface::Plane{kFrame}};
  const Surface cylinder{Surface::Cylinder{kFrame, 10}};
  const Surface cone{Surface::Cone{kFrame, 10, kHalf, kHalf}};
  const Surface sphere{Surface::Sphere{kFrame, 10}};
  const Surface torus{Surface::Torus{kFrame, 10, 2}};
  const Surface origin_plane{Surface::Plane{Frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}};
  const Surface offset{Surface::Offset{Owned<Surface>(origin_plane), false, 2}};
  const Surface offset_along{Surface::Offset{Owned<Surface>(origin_plane), true, 2}};
  // The section runs along +x and the direction is +y: the swept plane's normal is +z.
  const Surface swept{Surface::Swept{Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}}, {0, 1, 0}}};
  const Surface swept_circle{Surface::Swept{Curve{nurbs_circle()}, {0, 0, 1}}};
  const struct {
    std::string name;
    const Surface& surface;
    Vec3 point;
    double distance;
    Vec3 normal;
  } cases[] = {
      {"plane above", plane, {7, -4, 8}, 5, {0, 0, 1}},
      {"plane below", plane, {7, -4, 1}, -2, {0, 0, 1}},
      {"cylinder outside", cylinder, {1 + 13, 2, 40}, 3, {1, 0, 0}},
      {"cylinder inside", cylinder, {1 + 7, 2, -4}, -3, {1, 0, 0}},
      {"cylinder off a frame axis", cylinder, {1, 2 - 12, 3}, 2, {0, -1, 0}},
      // (ρ − radius − h)·√½ at ρ = 16, h = 4.
      {"cone", cone, {1 + 16, 2, 3 + 4}, (16 - 10 - 4) * kHalf, {kHalf, 0, -kHalf}},
      {"cone inside", cone, {1, 2 + 5, 3}, (5 - 10) * kHalf, {0, kHalf, -kHalf}},
      {"sphere outside", sphere, {1, 2, 3 + 15}, 5, {0, 0, 1}},
      {"sphere inside", sphere, {1 + 6, 2, 3}, -4, {1, 0, 0}},
      {"torus outside the tube", torus, {1 + 10, 2, 3 + 5}, 3, {0, 0, 1}},
      {"torus inside the tube", torus, {1, 2 - 11, 3}, -1, {0, -1, 0}},
      {"offset against the base normal", offset, {0, 0, 3}, 5, {0, 0, 1}},
      {"offset along the base normal", offset_along, {0, 0, 3}, 1, {0, 0, 1}},
      // A spun line parallel to the axis is a cylinder of radius 20 whose normal follows the line's sense.
      {"spun line along the axis", spun_line({20, 0, 0}, {0, 0, 1}), {25, 0, 7}, -5, {-1, 0, 0}},
      {"spun line against the axis", spun_line({20, 0, 0}, {0, 0, -1}), {25, 0, 7}, 5, {1, 0, 0}},
      {"spun line, another half-plane", spun_line({20, 0, 0}, {0, 0, 1}), {0, -12, 3}, 8, {0, 1, 0}},
      {"swept line", swept, {3, -40, 6}, 6, {0, 0, 1}},
      {"swept line below", swept, {3, 40, -2}, -2, {0, 0, 1}},
      // Near the seam of a closed section, on both sides of it.
      {"swept circle across the seam", swept_circle, {12, -0.01, 5}, std::hypot(12, 0.01) - 10, *Vec3{12, -0.01, 0}.normalized()},
      {"swept circle before the seam", swept_circle, {9, 0.01, -3}, std::hypot(9, 0.01) - 10, *Vec3{9, 0.01, 0}.normalized()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = c.surface.signed_distance(c.point);
    ASSERT_TRUE(answer.has_value());
    EXPECT_NEAR(answer->distance, c.distance, 1e-7);
    expect_near(answer->normal, c.normal, 1e-7);
  }
}

TEST(SignedDistance, SpunProfileExtendsOnlyWhereItLeavesTheAxis) {
  // A segment from the axis at the origin to (10, 0, 10): a cone with its apex at the origin.
  // Below the apex the nearest point of the unextended profile is at the apex, where the answer is
  // the upper cone's (P lies outside it); an extended profile would reach the lower nappe, with
  // P inside it and a normal pointing down. The reversed profile flips the sign and the normal.
  const auto up = nurbs(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {10, 0, 10, 1}});
  const auto down = nurbs(1, {0, 0, 1, 1}, {{10, 0, 10, 1}, {0, 0, 0, 1}});
  for (const double sense : {1.0, -1.0}) {
    SCOPED_TRACE(sense);
    const Surface spun{Surface::Spun{Curve{sense > 0 ? up : down}, {0, 0, 0}, {0, 0, 1}}};
    const auto answer = spun.signed_distance({1, 0, -5});
    ASSERT_TRUE(answer.has_value());
    EXPECT_LT(sense * answer->distance, -0.5);
    EXPECT_LT(sense * answer->normal.x, -0.5);
    EXPECT_GE(sense * answer->normal.z, -1e-9);
  }
  // Past the far end, which lies off the axis, the distance is the cone's own.
  const Surface spun{Surface::Spun{Curve{up}, {0, 0, 0}, {0, 0, 1}}};
  const auto far = spun.signed_distance({0, 30, 34});
  ASSERT_TRUE(far.has_value());
  EXPECT_NEAR(far->distance, (34 - 30) * kHalf, 1e-6);
  expect_near(far->normal, {0, -kHalf, kHalf}, 1e-6);
}

TEST(SignedDistance, BsplineSurfaceFollowsItsNormal) {
  const Surface surface{bump()};
  const auto& patch = std::get<NurbsSurface>(surface.form);
  for (const Vec3 p : {Vec3{15, 15, 20}, Vec3{15, 15, -5}, Vec3{4, 22, 3}, Vec3{12, 7, 1}, Vec3{29, 1, -2}}) {
    SCOPED_TRACE(p.x + p.y + p.z);
    // The nearest of a fine lattice of surface points, and the side the point is on there.
    double best = std::numeric_limits<double>::infinity();
    double side = 0;
    for (int i = 0; i <= 300; ++i) {
      for (int j = 0; j <= 300; ++j) {
        const Vec3 s = *patch.point_at(i / 300.0, j / 300.0);
        const double d = (p - s).length();
        if (d < best) {
          best = d;
          side = (p - s).dot(*patch.normal(i / 300.0, j / 300.0));
        }
      }
    }
    const auto answer = surface.signed_distance(p);
    ASSERT_TRUE(answer.has_value());
    EXPECT_LE(std::abs(answer->distance), best + 1e-9);
    EXPECT_NEAR(std::abs(answer->distance), best, 5e-3);  // the lattice's own error
    EXPECT_EQ(answer->distance > 0, side > 0);
    EXPECT_NEAR(answer->normal.length(), 1, 1e-12);
  }
  // Above the middle of the bump the normal is straight up.
  const auto top = surface.signed_distance({15, 15, 20});
  expect_near(top->normal, {0, 0, 1}, 1e-7);
  EXPECT_NEAR(top->distance, 20 - patch.point_at(0.5, 0.5)->z, 1e-7);
}

// A foot on a surface's continuation is marked: past an open profile's or section's end (within a
// millionth of its domain the end itself counts), or off the normal at a B-surface's edge.
TEST(SignedDistance, FeetBeyondTheSurfaceAreMarked) {
  const auto segment = nurbs(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {10, 0, 10, 1}});
  const Surface cone{Surface::Spun{Curve{segment}, {0, 0, 0}, {0, 0, 1}}};
  const Surface closed{Surface::Spun{Curve{nurbs_circle()}, {0, 0, 30}, {1, 0, 0}}};
  const Surface swept{Surface::Swept{Curve{nurbs(1, {0, 0, 1, 1}, {{0, 0, 0, 1}, {10, 0, 0, 1}})}, {0, 1, 0}}};
  const Surface patch{bump()};
  const Surface offset{Surface::Offset{Owned<Surface>(patch), true, 1}};
  const Surface plane{Surface::Plane{kFrame}};
  struct Case {
    const char* what;
    const Surface& surface;
    Vec3 point;
    bool beyond;
  };
  const Case cases[] = {
      {"cone, on the profile", cone, {0, 5, 5.5}, false},
      {"cone, on the end circle", cone, {0, 10, 10}, false},
      {"cone, on its continuation", cone, {0, 30, 30}, true},
      {"closed profile", closed, {0, 40, 50}, false},
      {"swept, over the section", swept, {5, 3, 1}, false},
      {"swept, over the section's end", swept, {10, 3, 1}, false},
      {"swept, past the section's end", swept, {15, 3, 1}, true},
      {"B-surface, above its middle", patch, {15, 15, 20}, false},
      {"B-surface, past its edge", patch, {-5, 15, 0}, true},
      {"offset B-surface, past its base's edge", offset, {-5, 15, 0}, true},
      {"plane, far out", plane, {1e4, -1e4, 7}, false},
  };
  for (const Case& c : cases) {
    const auto answer = c.surface.signed_distance(c.point);
    ASSERT_TRUE(answer.has_value()) << c.what;
    EXPECT_EQ(answer->beyond, c.beyond) << c.what;
  }
}

TEST(SignedDistance, NoAnswer) {
  const Surface plane{Surface::Plane{Frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}};
  const Surface circle_profile{Surface::Spun{Curve{nurbs_circle()}, {0, 0, 0}, {0, 0, 0}}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string name;
    Surface surface;
    Vec3 point;
  } cases[] = {
      {"cylinder axis", Surface{Surface::Cylinder{kFrame, 10}}, {1, 2, 50}},
      {"cone axis", Surface{Surface::Cone{kFrame, 10, kHalf, kHalf}}, {1, 2, 0}},
      {"sphere centre", Surface{Surface::Sphere{kFrame, 10}}, {1, 2, 3}},
      {"torus axis", Surface{Surface::Torus{kFrame, 10, 2}}, {1, 2, 9}},
      {"torus core circle", Surface{Surface::Torus{kFrame, 10, 2}}, {1, 2 + 10, 3}},
      {"offset of a base without answer", Surface{Surface::Offset{Owned<Surface>(Surface{Surface::Sphere{kFrame, 10}}), true, 1}}, {1, 2, 3}},
      {"spun about a zero axis", circle_profile, {5, 5, 5}},
      {"spun, point on the axis", spun_line({20, 0, 0}, {0, 0, 1}), {0, 0, 9}},
      {"swept along a zero direction", Surface{Surface::Swept{Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}}, {0, 0, 0}}}, {1, 1, 1}},
      // The direction along the section: no normal.
      {"swept along its own section", Surface{Surface::Swept{Curve{Curve::Line{{0, 0, 0}, {1, 0, 0}}}, {1, 0, 0}}}, {1, 1, 1}},
      {"B-spline, point not a number", Surface{bump()}, {nan, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.surface.signed_distance(c.point).has_value());
  }
  EXPECT_TRUE(plane.signed_distance({0, 0, 0}).has_value());
}

}  // namespace
}  // namespace tessora::xt
