#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "brute_force.hpp"
#include "fixtures.hpp"
#include "geometry/analytic_surface.hpp"
#include "geometry/revolution.hpp"
#include "geometry/surface.hpp"
#include "random_nurbs.hpp"
#include "scoped_env.hpp"
#include "vec_checks.hpp"

namespace tessora::geometry {
namespace {

using testing::kPi;
using testing::segment;
using testing::expect_vec_near;
using testing::ScopedEnv;

SurfaceProjection project(const NurbsSurface& s, const Vec3& q) {
  const AnalyticSurface* form = s.analytic_form();
  EXPECT_NE(form, nullptr);
  auto got = form->project_point(s, q);
  EXPECT_TRUE(got);
  return got.value_or(SurfaceProjection{NAN, NAN, {}, NAN});
}

// Open CASCADE's nearest orthogonal projection onto the same NURBS surface, +infinity when it
// reports none.
double occt_distance(const NurbsSurface& s, const Vec3& q) {
  GeomAPI_ProjectPointOnSurf projector(gp_Pnt(q.x, q.y, q.z), testing::to_occt(s));
  return projector.NbPoints() > 0 ? projector.LowerDistance() : INFINITY;
}

// Distance in the meridian half-plane from (rho, h) to the segment from (r0, 0) to (r1, height).
double segment_distance_2d(double rho, double h, double r0, double r1, double height) {
  const double dx = r1 - r0, dy = height;
  const double t = std::clamp(((rho - r0) * dx + h * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(rho - (r0 + t * dx), h - t * dy);
}

struct Case {
  const char* name;
  NurbsSurface surface;
  // The exact distance of a point, when known in closed form.
  std::function<double(const Vec3&)> exact;
};

// Random cylinders, cones, spheres and tori about random axes, and full and partial general
// revolutions: the closed form matches the exact distance where there is one, and is never
// farther than dense brute force or Open CASCADE on the same NURBS surface.
TEST(AnalyticProjection, MatchesExactDistancesAndOracles) {
  ScopedEnv env;
  std::mt19937_64 rng(81);
  std::uniform_real_distribution<double> c(-6.0, 6.0), size(0.5, 4.0), unit(0.0, 1.0);
  for (int trial = 0; trial < 6; ++trial) {
    const Vec3 o{c(rng), c(rng), c(rng)};
    const Vec3 a = *Vec3{c(rng), c(rng), c(rng)}.normalized();
    const Vec3 x = *a.any_perpendicular();
    const auto cyl = [&](const Vec3& p) {
      const double h = (p - o).dot(a);
      return std::pair{(p - o - h * a).length(), h};
    };
    const double r0 = size(rng), r1 = size(rng), height = 2 * size(rng), radius = size(rng);
    const double minor = size(rng) / 2, major = minor + size(rng);
    std::vector<Case> cases;
    cases.push_back({"cone", *makeRevolution(o, a, segment(o + r0 * x, o + r1 * x + height * a), 2 * kPi),
                     [=](const Vec3& p) {
                       const auto [rho, h] = cyl(p);
                       return segment_distance_2d(rho, h, r0, r1, height);
                     }});
    cases.push_back({"sphere", *makeSphere(o, radius, a, x),
                     [=](const Vec3& p) { return std::fabs((p - o).length() - radius); }});
    cases.push_back({"torus", *makeRevolution(o, a, *makeArc(o + major * x, x, a, minor, 0, 2 * kPi), 2 * kPi),
                     [=](const Vec3& p) {
                       const auto [rho, h] = cyl(p);
                       return std::fabs(std::hypot(rho - major, h) - minor);
                     }});
    const NurbsCurve bulge = *NurbsCurve::create(
        3, {0, 0, 0, 0, 1, 1, 1, 1},
        {{(o + 1.0 * x).x, (o + 1.0 * x).y, (o + 1.0 * x).z, 1},
         {(o + 3.0 * x + 1.0 * a).x, (o + 3.0 * x + 1.0 * a).y, (o + 3.0 * x + 1.0 * a).z, 1},
         {0.5 * (o + 0.5 * x + 2.0 * a).x, 0.5 * (o + 0.5 * x + 2.0 * a).y, 0.5 * (o + 0.5 * x + 2.0 * a).z, 0.5},
         {(o + 2.0 * x + 3.0 * a).x, (o + 2.0 * x + 3.0 * a).y, (o + 2.0 * x + 3.0 * a).z, 1}});
    cases.push_back({"full revolution", *makeRevolution(o, a, bulge, 2 * kPi), nullptr});
    cases.push_back({"partial revolution", *makeRevolution(o, a, bulge, 0.5 + 5 * unit(rng)), nullptr});

    for (const Case& k : cases) {
      ASSERT_NE(k.surface.analytic_form(), nullptr) << k.name;
      const double scale = std::fmax(1.0, k.surface.max_abs_control_coordinate());
      for (int i = 0; i < 8; ++i) {
        const Vec3 q = o + Vec3{c(rng), c(rng), c(rng)};
        const SurfaceProjection got = project(k.surface, q);
        expect_vec_near(got.point, *k.surface.point_at(got.u, got.v), 1e-15);
        EXPECT_EQ(got.distance, (got.point - q).length());
        if (k.exact) {
          EXPECT_NEAR(got.distance, k.exact(q), 1e-9 * scale) << k.name << " " << trial;
        }
        const auto brute = testing::brute_force_on_surface(k.surface, q, 24);
        EXPECT_LE(got.distance, brute.distance + 1e-9 * scale) << k.name << " " << trial;
        EXPECT_LE(got.distance, occt_distance(k.surface, q) + 1e-9 * scale) << k.name << " " << trial;
      }
    }
  }
}

TEST(AnalyticProjection, SphereAndTorusParameters) {
  const NurbsSurface sphere = *makeSphere({0, 0, 0}, 2, {0, 0, 1}, Vec3{1, 0, 0});
  struct Expect {
    Vec3 q;
    double u, v;
  };
  const Expect cases[] = {
      {{0, 0, 5}, 0, 1},      {{0, 0, 0.5}, 0, 1},  {{0, 0, -3}, 0, 0},   {{0, 0, -1e-3}, 0, 0},
      {{0, 7, 0}, 0.25, 0.5}, {{1, 1, 0}, 0.125, 0.5}, {{-3, 0, 0}, 0.5, 0.5}, {{0, -3, 0}, 0.75, 0.5},
      {{5, 0, 5}, 0, 0.75},
  };
  for (const Expect& e : cases) {
    const SurfaceProjection got = project(sphere, e.q);
    // The recognised frame is exact to rounding only.
    EXPECT_NEAR(got.u, e.u, 1e-12) << e.q.debug_text();
    EXPECT_NEAR(got.v, e.v, 1e-12) << e.q.debug_text();
  }
  // The sphere's centre lies on the axis, below nothing: u = 0 and v from atan2(0, −0) = π.
  EXPECT_EQ(project(sphere, {0, 0, 0}).u, 0);

  const NurbsSurface torus = *makeRevolution({0, 0, 0}, {0, 0, 1}, *makeArc({3, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, 0, 2 * kPi), 2 * kPi);
  ASSERT_NE(torus.analytic_form(), nullptr);
  const Expect torus_cases[] = {
      {{0, 0, 3}, 0, 0.375},    // on the axis: u = 0; 135° round the tube from its outer point
      {{5, 0, 0}, 0, 0},        // outside, in the equator plane
      {{0, 2, 0}, 0.25, 0.5},   // inside the tube circle's inner side
      {{0, 3, -2}, 0.25, 0.75}, // below the tube centre
  };
  for (const Expect& e : torus_cases) {
    const SurfaceProjection got = project(torus, e.q);
    EXPECT_NEAR(got.u, e.u, 1e-12) << e.q.debug_text();
    EXPECT_NEAR(got.v, e.v, 1e-12) << e.q.debug_text();
  }
}

TEST(AnalyticProjection, PartialRevolutionEdges) {
  // Half a turn of a segment at distance 2: beyond the sweep, the nearer edge wins.
  const NurbsSurface half = *makeRevolution({0, 0, 0}, {0, 0, 1}, segment({2, 0, 0}, {2, 0, 4}), kPi);
  const AnalyticSurface* form = half.analytic_form();
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(form->kind(), AnalyticKind::Revolution);
  const double at = 1.2 * kPi;  // closer to the end edge at π
  auto near_end = *form->project_point(half, {5 * std::cos(at), 5 * std::sin(at), 1});
  EXPECT_EQ(near_end.u, 1);
  EXPECT_NEAR(near_end.v, 0.25, 1e-12);
  auto near_start = *form->project_point(half, {5 * std::cos(1.8 * kPi), 5 * std::sin(1.8 * kPi), 3});
  EXPECT_EQ(near_start.u, 0);
  EXPECT_NEAR(near_start.v, 0.75, 1e-12);
  // Halfway round the missing half, both edges are as near (up to rounding).
  auto middle = *form->project_point(half, {0, -5, 2});
  EXPECT_TRUE(middle.u == 0 || middle.u == 1);
  EXPECT_NEAR(middle.distance, std::hypot(5.0, 2.0), 1e-12);
  // Inside the sweep: the turned foot.
  auto inside = *form->project_point(half, {0, 3, 2});
  EXPECT_NEAR(inside.u, 0.5, 1e-15);
  EXPECT_NEAR(inside.distance, 1, 1e-12);
  // On the axis: u = 0.
  EXPECT_EQ(form->project_point(half, {0, 0, 2})->u, 0);

  // A generatrix that strays from its half-plane gives no answer.
  AnalyticSurface strayed = *form;
  std::get<AnalyticSurface::Revolution>(strayed.form).generatrix = segment({2, 0.1, 0}, {2, 0, 4});
  EXPECT_FALSE(strayed.project_point(half, {0, 3, 2}));
}

TEST(AnalyticProjection, Planes) {
  const auto plane_surface = [](const Vec3& u_dir, const Vec3& v_dir) {
    const Vec3 o{0, 0, 0};
    return *NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                 {{{o.x, o.y, o.z, 1}, {v_dir.x, v_dir.y, v_dir.z, 1}},
                                  {{u_dir.x, u_dir.y, u_dir.z, 1},
                                   {u_dir.x + v_dir.x, u_dir.y + v_dir.y, u_dir.z + v_dir.z, 1}}});
  };
  const NurbsSurface square = plane_surface({1, 0, 0}, {0, 1, 0});
  const SurfaceProjection inside = project(square, {0.3, 0.6, 2});
  EXPECT_NEAR(inside.u, 0.3, 1e-15);
  EXPECT_NEAR(inside.v, 0.6, 1e-15);
  EXPECT_NEAR(inside.distance, 2, 1e-15);
  // Far off the patch: clamped to its edges.
  const SurfaceProjection corner = project(square, {-40, 70, 1});
  EXPECT_EQ(corner.u, 0);
  EXPECT_EQ(corner.v, 1);
  const SurfaceProjection side = project(square, {5, 0.25, -1});
  EXPECT_EQ(side.u, 1);
  EXPECT_NEAR(side.v, 0.25, 1e-15);

  // A skewed patch: the foot outside it lies nearest to the corner, not where the oblique
  // coordinates clamp apart (1.5 away).
  const NurbsSurface skewed = plane_surface({1, 0, 0}, {1, 1, 0});
  const SurfaceProjection skew = project(skewed, {-1, 0.5, 0});
  EXPECT_NEAR(skew.distance, std::sqrt(1.25), 1e-15);
  EXPECT_EQ(skew.u, 0);
  EXPECT_EQ(skew.v, 0);
  std::mt19937_64 rng(82);
  std::uniform_real_distribution<double> c(-3.0, 3.0);
  for (int i = 0; i < 40; ++i) {
    const Vec3 q{c(rng), c(rng), c(rng)};
    const auto brute = testing::brute_force_on_surface(skewed, q, 64);
    EXPECT_LE(project(skewed, q).distance, brute.distance + 1e-12);
  }

  // Parallel directions: no answer, the caller searches.
  AnalyticSurface degenerate{AnalyticSurface::Plane{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1}, {0, 1}}};
  EXPECT_FALSE(degenerate.project_point(square, {0, 1, 0}));
  // A point that is not a number gives no answer either.
  EXPECT_FALSE(square.analytic_form()->project_point(square, {NAN, 0, 0}));
}

TEST(RevolutionAngleParameter, ArcsAndSaturation) {
  EXPECT_EQ(revolution_angle_parameter(4, 2 * kPi, 0), 0);
  EXPECT_NEAR(revolution_angle_parameter(4, 2 * kPi, kPi / 2), 0.25, 1e-15);
  EXPECT_NEAR(revolution_angle_parameter(4, 2 * kPi, kPi / 4), 0.125, 1e-15);
  EXPECT_NEAR(revolution_angle_parameter(4, 2 * kPi, 2 * kPi), 1, 1e-15);
  EXPECT_EQ(revolution_angle_parameter(4, 2 * kPi, 100), 1);
  EXPECT_EQ(revolution_angle_parameter(4, 2 * kPi, -1), 0);
  EXPECT_NEAR(revolution_angle_parameter(3, 1.5, 0.75), 0.5, 1e-15);
  EXPECT_TRUE(std::isnan(revolution_angle_parameter(4, 2 * kPi, NAN)));
  EXPECT_EQ(revolution_angle_parameter(0, 1, 0.5), revolution_angle_parameter(1, 1, 0.5));
  // The parameter puts the arc's own point at the angle.
  const NurbsCurve arc = *makeArc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 0, 2.5);
  for (double angle : {0.1, 0.7, 1.3, 2.2}) {
    expect_vec_near(*arc.point_at(revolution_angle_parameter(2, 2.5, angle)), {std::cos(angle), std::sin(angle), 0},
                    1e-15);
  }
}

}  // namespace
}  // namespace tessora::geometry
