// Signed distance of points from decoded surfaces: the closed forms, the kernel's projection on a
// B-spline surface, offsets, spun and swept surfaces, and the points that have no answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "curve_fixtures.hpp"
#include "shared_helpers.hpp"
#include "xt/decoded.hpp"

namespace tessora::xt {
namespace {

using testing::expect_near;
using testing::kShiftedFrame;

using testing::nurbs;
using testing::nurbs_circle;

const double kHalf = std::sqrt(0.5);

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
  const Surface plane{Surface::Plane{kShiftedFrame}};
  const Surface cylinder{Surface::Cylinder{kShiftedFrame, 10}};
  const Surface cone{Surface::Cone{kShiftedFrame, 10, kHalf, kHalf}};
  const Surface sphere{Surface::Sphere{kShiftedFrame, 10}};
  const Surface torus{Surface::Torus{kShiftedFrame, 10, 2}};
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

// Points on and near spun surfaces against a brute-force distance: the least distance, in the
// point's half-plane through the axis, to a fine sampling of the profile as bounded. A point is
// put at a profile point turned about the axis and moved along the surface normal there; the
// answer's foot (the point moved back along the answer's normal) must lie on the surface.
TEST(SignedDistance, SpunSurfacesMeasureToTheProfileAsBounded) {
  const double w = kHalf;
  const struct {
    const char* name;
    Curve profile;
    double t0, t1;  // the bounded profile
  } profiles[] = {
      // A line across the axis spins into a double cone; within these bounds it meets the axis.
      {"line across the axis", Curve{Curve::Line{{10, 0, 0}, *Vec3{-0.6, 0, 0.8}.normalized()}}, -0.02, 0.02},
      // A quarter circle of radius 5 about (10, 0, 5), off the axis.
      {"circle arc", Curve{nurbs(2, {0, 0, 0, 1, 1, 1}, {{10, 0, 0, 1}, {15 * w, 0, 0, w}, {15, 0, 5, 1}})}, 0, 1},
      {"B-spline", Curve{nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{10, 0, 0, 1}, {13, 0, 3, 1}, {7, 0, 7, 1}, {8, 0, 10, 1}})}, 0, 1},
      // A dome: the profile ends on the axis, square to it.
      {"reaching the axis", Curve{nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{10, 0, 0, 1}, {10, 0, 5, 1}, {5, 0, 8, 1}, {0, 0, 8, 1}})}, 0, 1},
      {"reaching the axis, reversed", Curve{nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{0, 0, 8, 1}, {5, 0, 8, 1}, {10, 0, 5, 1}, {10, 0, 0, 1}})}, 0, 1},
      // The end leaves the axis at 11.35 but its tangent runs nearly square to the axis, so its
      // continuation crosses the axis just above the top and turns back over the profile.
      {"continued across the axis", Curve{nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{35, 0, 20, 1}, {25, 0, 29, 1}, {11.35 + 14, 0, 30 - 0.28, 1}, {11.35, 0, 30, 1}})}, 0, 1},
      // An S through the axis: its two halves spin into two sheets.
      {"crossing the axis", Curve{nurbs(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{6, 0, 0, 1}, {6, 0, 6, 1}, {-6, 0, 4, 1}, {-6, 0, 10, 1}})}, 0, 1},
  };
  const Vec3 axis{0, 0, 1};
  for (const auto& c : profiles) {
    const Surface surface{Surface::Spun{c.profile, {0, 0, 0}, axis}};
    std::vector<std::pair<double, double>> meridian;  // (height, radius) of the bounded profile
    constexpr int kSamples = 40000;
    for (int i = 0; i <= kSamples; ++i) {
      const Vec3 q = *c.profile.point_at(c.t0 + (c.t1 - c.t0) * i / kSamples);
      meridian.emplace_back(q.z, std::hypot(q.x, q.y));
    }
    const auto brute = [&](const Vec3& p) {
      const double h = p.z, rho = std::hypot(p.x, p.y);
      double best = std::numeric_limits<double>::infinity();
      for (const auto& [hc, rc] : meridian) best = std::min(best, std::hypot(hc - h, rc - rho));
      return best;
    };
    for (const double f : {0.03, 0.2, 0.45, 0.7, 0.8, 0.93, 0.995}) {
      const double t = c.t0 + (c.t1 - c.t0) * f;
      const Vec3 q = *c.profile.point_at(t);
      const Vec3 tangent = *c.profile.tangent(t);
      const double rq = std::hypot(q.x, q.y);
      if (rq < 1e-3) continue;
      for (const double angle : {0.4, 2.1, -2.8}) {
        // q turned by the angle, and the surface normal there (the profile normal in its plane, turned).
        const Vec3 e{std::cos(angle) * q.x / rq, std::sin(angle) * q.x / rq, 0};
        const double radial = (q.x > 0 ? 1.0 : -1.0) * tangent.x;
        const Vec3 on = rq * e + Vec3{0, 0, q.z};
        const Vec3 n = *(tangent.z * e - radial * axis).normalized();
        for (const double s : {0.0, 7e-5, -0.05, 0.3}) {
          const Vec3 p = on + s * n;
          SCOPED_TRACE(std::string(c.name) + ", t " + std::to_string(t) + ", angle " + std::to_string(angle) +
                       ", off " + std::to_string(s));
          const double expected = brute(p);
          const auto answer = surface.signed_distance(p);
          ASSERT_TRUE(answer.has_value());
          EXPECT_FALSE(answer->beyond);
          EXPECT_NEAR(std::abs(answer->distance), expected, 1e-5);
          EXPECT_NEAR(answer->normal.length(), 1, 1e-9);
          EXPECT_LT(brute(p - answer->distance * answer->normal), 1e-5);
        }
      }
    }
  }
}

// Swept sections that pass near themselves, swept along z: every point of the surface is found
// on it, however near another arm of the section passes. The search's samples lie far apart
// along such a section: the best of them may lie on the arm beside the foot's.
TEST(SignedDistance, SweptSectionsThatPassNearThemselves) {
  const auto bezier = [](std::vector<Vec4> points) {
    const std::size_t degree = points.size() - 1;
    std::vector<double> knots(degree + 1, 0.0);
    knots.resize(2 * (degree + 1), 1.0);
    return Curve{nurbs(degree, knots, std::move(points))};
  };
  const struct {
    const char* name;
    Curve section;
  } cases[] = {
      // One span of degree 10 whose control polygon runs to and fro across a strip 60 mm wide,
      // 10 mm a turn: eight samples over the span settle on the next arm, up to 17 mm off.
      {"degree 10 doubling back", bezier({{0, 0, 0, 1}, {60, 0, 0, 1}, {60, 10, 0, 1}, {0, 10, 0, 1}, {0, 20, 0, 1},
                                          {60, 20, 0, 1}, {60, 30, 0, 1}, {0, 30, 0, 1}, {0, 40, 0, 1},
                                          {60, 40, 0, 1}, {60, 50, 0, 1}})},
      // A cubic that loops over itself: beside the crossing the best sample lies on the other
      // arm, 3.3 mm off.
      {"cubic crossing itself", bezier({{0, 0, 0, 1}, {120, 60, 0, 1}, {-20, 60, 0, 1}, {100, 0, 0, 1}})},
  };
  for (const auto& c : cases) {
    const Surface swept{Surface::Swept{c.section, {0, 0, 1}}};
    double worst = 0;
    for (int k = 0; k <= 400; ++k) {
      const Vec3 on = c.section.point_at(k / 400.0).value() + Vec3{0, 0, 7.5};
      const auto answer = swept.signed_distance(on);
      ASSERT_TRUE(answer.has_value()) << c.name << " " << k;
      worst = std::max(worst, std::abs(answer->distance));
    }
    EXPECT_LT(worst, 1e-9) << c.name;
  }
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
  const Surface plane{Surface::Plane{kShiftedFrame}};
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
      {"cylinder axis", Surface{Surface::Cylinder{kShiftedFrame, 10}}, {1, 2, 50}},
      {"cone axis", Surface{Surface::Cone{kShiftedFrame, 10, kHalf, kHalf}}, {1, 2, 0}},
      {"sphere centre", Surface{Surface::Sphere{kShiftedFrame, 10}}, {1, 2, 3}},
      {"torus axis", Surface{Surface::Torus{kShiftedFrame, 10, 2}}, {1, 2, 9}},
      {"torus core circle", Surface{Surface::Torus{kShiftedFrame, 10, 2}}, {1, 2 + 10, 3}},
      {"offset of a base without answer", Surface{Surface::Offset{Owned<Surface>(Surface{Surface::Sphere{kShiftedFrame, 10}}), true, 1}}, {1, 2, 3}},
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
