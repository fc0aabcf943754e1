/*
 * Checks that NURBS surfaces built from known shapes are recognised as planes, ruled revolutions,
 * spheres, tori or general revolutions with the right parameters, and that near misses are
 * refused. Most tests build a net with makeRevolution, makeSphere or NurbsSurface::create, read
 * the result through form_of, and compare frame and sizes with the input. Others call the parts of
 * the recogniser directly with hand-made frames and curves, including NaN and infinite data. The
 * last tests cover the stored results on a surface and a sphere net shared between threads.
 * Control points are homogeneous, so a point at x with weight w is stored as w * x.
 */
#include "geometry/analytic_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "fixtures.hpp"
#include "geometry/affine_sphere.hpp"
#include "geometry/revolution.hpp"
#include "geometry/revolution_detection.hpp"
#include "geometry/surface.hpp"
#include "random_nurbs.hpp"
#include "scoped_env.hpp"
#include "vec_checks.hpp"

namespace tessora::geometry {
namespace {

using testing::kPi;
using testing::segment;
using testing::plane_patch;
using testing::expect_vec_near;
using testing::ScopedEnv;

// Gives null both when the surface has no form and when its form is another alternative, so a null
// result alone does not tell the two apart. The pointer refers to what analytic_form() returned,
// so callers read it before moving the surface away, or within the expression that made the
// surface.
template <class Form>
const Form* form_of(const NurbsSurface& s) {
  const AnalyticSurface* a = s.analytic_form();
  return a ? std::get_if<Form>(&a->form) : nullptr;
}

// A random frame: unit axis and a unit perpendicular x.
struct Frame {
  Vec3 origin;
  Vec3 axis;
  Vec3 x;
};

// The cross product with the axis makes x perpendicular to it, whatever the second random vector
// is. Draws inside braces run left to right, so a seed gives the same frame on each run.
Frame random_frame(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> c(-20.0, 20.0);
  const Vec3 axis = *Vec3{c(rng), c(rng), c(rng)}.normalized();
  const Vec3 x = *(Vec3{c(rng), c(rng), c(rng)}.cross(axis)).normalized();
  return {{c(rng), c(rng), c(rng)}, axis, x};
}

// The point at angle zero, at distance rho from the axis and height h along it. With rho >= 0 it
// lies in the half-plane where a recognised generatrix is expected.
Vec3 in_frame(const Frame& f, double rho, double h) { return f.origin + rho * f.x + h * f.axis; }

// y_axis is checked against axis x x_axis, so a left-handed frame fails even when its other three
// vectors are right.
void expect_frame(const RevolutionFrame& got, const Vec3& origin, const Vec3& axis, const Vec3& x, double tolerance) {
  expect_vec_near(got.origin, origin, tolerance, "origin");
  expect_vec_near(got.axis, axis, tolerance, "axis");
  expect_vec_near(got.x_axis, x, tolerance, "x_axis");
  expect_vec_near(got.y_axis, axis.cross(x), tolerance, "y_axis");
}

// Relative above 1 and absolute below: a wanted 0.5 allows 1e-9, a wanted 8 allows 8e-9.
void expect_relative(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, 1e-9 * std::fmax(1.0, std::fabs(want))) << what;
}

// The same surface with one control point moved by `offset` along x.
NurbsSurface moved(const NurbsSurface& s, std::size_t row, std::size_t column, double offset) {
  auto rows = s.control_points;
  // The stored x is already multiplied by the weight, so the offset must be too. With w = 0.5 and
  // an offset of 0.02, the stored value grows by 0.01 and the point itself moves by 0.02.
  rows[row][column].x += offset * rows[row][column].w;
  return *NurbsSurface::create(s.degree_u, s.degree_v, s.knots_u, s.knots_v, std::move(rows));
}

TEST(RecognizePlane, BilinearPatches) {
  const NurbsSurface patch = plane_patch();
  const auto* plane = form_of<AnalyticSurface::Plane>(patch);
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(patch.analytic_form()->debug_text(),
            "Plane { origin: Vec3 { x: 0.0, y: 0.0, z: 0.0 }, u_dir: Vec3 { x: 1.0, y: 0.0, z: 0.0 }, v_dir: Vec3 { "
            "x: 0.0, y: 1.0, z: 0.0 }, u_domain: (0.0, 1.0), v_domain: (0.0, 1.0) }");
  // The unit edge now spans a parameter range of 2, so the direction per unit of u is 1 / 2 = 0.5,
  // and 0.5 * 2 gives the edge back.
  const NurbsSurface stretched = plane_patch({0, 0, 2, 2});
  plane = form_of<AnalyticSurface::Plane>(stretched);
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(plane->u_dir, (Vec3{0.5, 0, 0}));
  EXPECT_EQ(plane->u_domain, (std::pair<double, double>{0, 2}));
  // Not a parallelogram, unequal weights, or a bilinear patch of degree 2: no plane.
  auto twisted = plane_patch().control_points;
  twisted[1][1].z = 0.1;
  EXPECT_EQ(NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}, twisted)->analytic_form(), nullptr);
  auto weighted = plane_patch().control_points;
  // Scales all four homogeneous components, so the corner stays where it was and its weight alone
  // changes. This isolates the weight check from the parallelogram check.
  weighted[1][1] = 2.0 * weighted[1][1];
  EXPECT_EQ(NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}, weighted)->analytic_form(), nullptr);
}

TEST(RecognizeFullRevolution, EdgeCases) {
  // makeSphere((1,2,3), 5, +Z, +X) is a sphere of radius 5 centred at (1, 2, 3).
  const NurbsSurface sphere_net = *makeSphere({1, 2, 3}, 5, {0, 0, 1}, Vec3{1, 0, 0});
  const auto* sphere = form_of<AnalyticSurface::Sphere>(sphere_net);
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->radius, 5);
  expect_frame(sphere->frame, {1, 2, 3}, {0, 0, 1}, {1, 0, 0}, 1e-15);

  // A straight segment at distance 2 over knots [0, 0, 1, 1]: a cylinder.
  const NurbsSurface cylinder = *makeRevolution({0, 0, 0}, {0, 0, 1}, segment({2, 0, 0}, {2, 0, 10}), 2 * kPi);
  const auto* ruled = form_of<AnalyticSurface::RuledRevolution>(cylinder);
  ASSERT_NE(ruled, nullptr);
  // Exact comparison: with axis-aligned input the radii and height must come back without
  // rounding.
  EXPECT_EQ(ruled->rho0, 2);
  EXPECT_EQ(ruled->rho1, 2);
  EXPECT_EQ(ruled->height, 10);
  expect_frame(ruled->frame, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1e-15);
  // The same over knots [0, 0, 5, 5], and an annulus: general revolutions.
  const NurbsSurface long_knots =
      *makeRevolution({0, 0, 0}, {0, 0, 1}, segment({2, 0, 0}, {2, 0, 10}, {0, 0, 5, 5}), 2 * kPi);
  const auto* general = form_of<AnalyticSurface::Revolution>(long_knots);
  ASSERT_NE(general, nullptr);
  // A full turn is built from four quarter arcs, which gives 2 * 4 + 1 = 9 rows of control points.
  EXPECT_EQ(general->spans, 4u);
  EXPECT_NEAR(general->sweep, 2 * kPi, 1e-12);
  // Both ends lie at z = 0, so the generatrix has no height, and the surface must not be reported
  // as a RuledRevolution.
  const NurbsSurface annulus = *makeRevolution({0, 0, 0}, {0, 0, 1}, segment({1, 0, 0}, {3, 0, 0}), 2 * kPi);
  EXPECT_NE(form_of<AnalyticSurface::Revolution>(annulus), nullptr);

  // Tori: the tube circle from its outer point upwards is a torus; from its inner point, or
  // running the other way, a general revolution; a spindle torus is no torus.
  const auto torus_with = [](const Vec3& start, const Vec3& turn, double major, double minor) {
    // The tube centre sits on +X. With major 5 and minor 2, start (1, 0, 0) begins the tube at x =
    // 7 and start (-1, 0, 0) at x = 3. The turn direction sets whether the tube first rises or
    // falls.
    const Vec3 tube{major, 0, 0};
    return *makeRevolution({0, 0, 0}, {0, 0, 1}, *makeArc(tube, start, turn, minor, 0, 2 * kPi), 2 * kPi);
  };
  const NurbsSurface torus_net = torus_with({1, 0, 0}, {0, 0, 1}, 5, 2);
  const auto* torus = form_of<AnalyticSurface::Torus>(torus_net);
  ASSERT_NE(torus, nullptr);
  EXPECT_NEAR(torus->major_radius, 5, 1e-15);
  EXPECT_NEAR(torus->minor_radius, 2, 1e-15);
  EXPECT_NE(form_of<AnalyticSurface::Revolution>(torus_with({-1, 0, 0}, {0, 0, 1}, 5, 2)), nullptr);
  EXPECT_NE(form_of<AnalyticSurface::Revolution>(torus_with({1, 0, 0}, {0, 0, -1}, 5, 2)), nullptr);
  // The tube reaches x = 2 - 3 = -1, past the axis. The check rules out Torus and leaves open
  // whether some other form is found.
  EXPECT_EQ(form_of<AnalyticSurface::Torus>(torus_with({1, 0, 0}, {0, 0, 1}, 2, 3)), nullptr);
}

// Cylinders, cones, spheres, tori and revolutions in random frames are recognised with their
// parameters; one control point moved by 1e-6 of the scale is not recognised at all.
TEST(AnalyticSurface, DebugTexts) {
  const RevolutionFrame frame{{1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  const std::string f =
      "RevolutionFrame { origin: Vec3 { x: 1.0, y: 0.0, z: 0.0 }, axis: Vec3 { x: 0.0, y: 0.0, z: 1.0 }, x_axis: Vec3 "
      "{ x: 1.0, y: 0.0, z: 0.0 }, y_axis: Vec3 { x: 0.0, y: 1.0, z: 0.0 } }";
  EXPECT_EQ(frame.debug_text(), f);
  // Pins the number format: whole values keep a trailing .0, and small ones use an exponent
  // without padding, as in -1e-5.
  EXPECT_EQ((AnalyticSurface{AnalyticSurface::RuledRevolution{frame, 2, 0.5, -1e-5}}.debug_text()),
            "RuledRevolution { frame: " + f + ", rho0: 2.0, rho1: 0.5, height: -1e-5 }");
  EXPECT_EQ((AnalyticSurface{AnalyticSurface::Sphere{frame, 5}}.debug_text()),
            "Sphere { frame: " + f + ", radius: 5.0 }");
  EXPECT_EQ((AnalyticSurface{AnalyticSurface::Torus{frame, 3, 1.25}}.debug_text()),
            "Torus { frame: " + f + ", major_radius: 3.0, minor_radius: 1.25 }");
  const NurbsCurve line = segment({1, 0, 0}, {1, 0, 2});
  EXPECT_EQ((AnalyticSurface{AnalyticSurface::Revolution{frame, 2, kPi, line}}.debug_text()),
            "Revolution { frame: " + f + ", spans: 2, sweep: 3.141592653589793, generatrix: " + line.debug_text() + " }");
  // rfind from position 0 can match at the start alone, so this is a prefix test that leaves the
  // control points unchecked.
  EXPECT_EQ(line.debug_text().rfind("NurbsCurve { degree: 1, knots: [0.0, 0.0, 1.0, 1.0], control_points: [", 0), 0u);
  EXPECT_EQ((AnalyticSurface{AnalyticSurface::Plane{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 1}, {-1, INFINITY}}}.kind()),
            AnalyticKind::Plane);
}

TEST(RecognizeAnalyticSurface, RoundTripsInRandomFrames) {
  // A fixed seed makes failures repeatable. Adding or removing a draw shifts the values of the
  // cases after it.
  std::mt19937_64 rng(72);
  std::uniform_real_distribution<double> size(0.5, 8.0), height(-10.0, 10.0), weight(0.5, 2.0), sweep(0.3, 2 * kPi);
  for (int trial = 0; trial < 20; ++trial) {
    const Frame f = random_frame(rng);
    std::vector<NurbsSurface> built;

    // Odd trials reuse r0 and give cylinders; even trials draw a second radius and give cones. The
    // height may be negative, and the recogniser must then return a signed height with the axis
    // unchanged, not a flipped axis.
    const double r0 = size(rng), r1 = trial % 2 ? r0 : size(rng), h = height(rng);
    NurbsSurface ruled_net = *makeRevolution(f.origin, f.axis, segment(in_frame(f, r0, 0), in_frame(f, r1, h)), 2 * kPi);
    const auto* ruled = form_of<AnalyticSurface::RuledRevolution>(ruled_net);
    ASSERT_NE(ruled, nullptr) << trial;
    // An absolute tolerance of 4e-8, which leaves room for origins with coordinates up to 20. The
    // origin equals f.origin here because the segment starts at height 0.
    expect_frame(ruled->frame, f.origin, f.axis, f.x, 1e-9 * 40);
    expect_relative(ruled->rho0, r0, "rho0");
    expect_relative(ruled->rho1, r1, "rho1");
    expect_relative(ruled->height, h, "height");
    built.push_back(std::move(ruled_net));

    const double radius = size(rng);
    NurbsSurface sphere_net = *makeSphere(f.origin, radius, f.axis, f.x);
    const auto* sphere = form_of<AnalyticSurface::Sphere>(sphere_net);
    ASSERT_NE(sphere, nullptr) << trial;
    expect_frame(sphere->frame, f.origin, f.axis, f.x, 1e-9 * 40);
    expect_relative(sphere->radius, radius, "radius");
    built.push_back(std::move(sphere_net));

    // The major radius exceeds the minor one by at least 0.5, so the tube stays clear of the axis
    // and the result must be a Torus.
    const double minor = size(rng), major = minor + size(rng);
    NurbsSurface torus_net =
        *makeRevolution(f.origin, f.axis, *makeArc(in_frame(f, major, 0), f.x, f.axis, minor, 0, 2 * kPi), 2 * kPi);
    const auto* torus = form_of<AnalyticSurface::Torus>(torus_net);
    ASSERT_NE(torus, nullptr) << trial;
    expect_frame(torus->frame, f.origin, f.axis, f.x, 1e-9 * 40);
    expect_relative(torus->major_radius, major, "major");
    expect_relative(torus->minor_radius, minor, "minor");
    built.push_back(std::move(torus_net));

    // A random rational generatrix in the frame's half-plane, swept fully or partly.
    const std::size_t degree = 1 + rng() % 4;
    std::vector<double> knots = testing::random_knots(rng, degree, 1 + rng() % 3, 0.0, 1.0);
    // A curve of degree p with n points has n + p + 1 knots; degree 2 with 7 knots needs 4 points.
    std::vector<Vec4> points(knots.size() - degree - 1);
    for (Vec4& p : points) {
      const double w = weight(rng);
      const Vec3 e = in_frame(f, size(rng), height(rng));
      // Stores the Euclidean point times its weight. Distances from the axis are at least 0.5, so
      // no control point touches it.
      p = {w * e.x, w * e.y, w * e.z, w};
    }
    const NurbsCurve generatrix = *NurbsCurve::create(degree, knots, points);
    // Trials 0, 4, 8, 12 and 16 make a full turn; the others sweep between 0.3 and a full turn.
    const double theta = trial % 4 == 0 ? 2 * kPi : sweep(rng);
    NurbsSurface revolution_net = *makeRevolution(f.origin, f.axis, generatrix, theta);
    const auto* revolution = form_of<AnalyticSurface::Revolution>(revolution_net);
    ASSERT_NE(revolution, nullptr) << trial << " theta " << theta;
    // Each span adds two rows to the first one, so 3 rows mean one span and 9 rows mean four.
    EXPECT_EQ(revolution->spans, (revolution_net.control_points.size() - 1) / 2);
    expect_relative(revolution->sweep, theta, "sweep");
    // The frame's origin is the first control point projected onto the axis, not the origin given
    // to makeRevolution. A first point at height 3 puts it at f.origin + 3 * f.axis.
    expect_frame(revolution->frame, f.origin + (points[0].xyz() * (1 / points[0].w) - f.origin).dot(f.axis) * f.axis,
                 f.axis, f.x, 1e-9 * 40);
    EXPECT_TRUE(curves_match(revolution->generatrix, generatrix, 40));
    built.push_back(std::move(revolution_net));

    for (const NurbsSurface& s : built) {
      // With a largest coordinate of 20 the shift is 2e-5, far above the 1e-9 relative tolerance
      // that curves_match shows below, so moving any single point must lose the form. moved()
      // builds the surface anew from its points, so a form already found on s is not what gets
      // tested.
      const double offset = 1e-6 * s.max_abs_control_coordinate();
      const std::size_t row = rng() % s.control_points.size(), column = rng() % s.control_points[0].size();
      EXPECT_EQ(moved(s, row, column, offset).analytic_form(), nullptr) << trial << " " << row << " " << column;
    }
  }
}

TEST(RecognizeRevolution, SweepsAxesAndRefusals) {
  std::mt19937_64 rng(73);
  // Points are homogeneous, so the third lies at x = 2.5 / 0.8 = 3.125 and z = 0.625. Both ends
  // lie on the axis, where a column collapses to one point and shows neither an x direction nor an
  // angle. The frame origin expected below is therefore z = -1, the height of the second point.
  const NurbsCurve generatrix = *NurbsCurve::create(
      2, {0, 0, 0, 0.5, 1, 1, 1}, {{0, 0, -2, 1}, {3, 0, -1, 1}, {2.5, 0, 0.5, 0.8}, {0, 0, 4, 1}});
  for (std::size_t quarters = 1; quarters <= 4; ++quarters) {
    const double theta = static_cast<double>(quarters) * kPi / 2;
    const NurbsSurface s = *makeRevolution({0, 0, 0}, {0, 0, 1}, generatrix, theta);
    EXPECT_EQ(s.control_points.size(), 2 * quarters + 1);
    auto found = recognize_revolution(s);
    ASSERT_TRUE(found) << quarters;
    EXPECT_NEAR(found->sweep, theta, 1e-12);
    // The first point lies on the axis: the frame comes from the next column.
    expect_frame(found->frame, {0, 0, -1}, {0, 0, 1}, {1, 0, 0}, 1e-12);
  }
  const NurbsSurface full = *makeRevolution({0, 0, 0}, {0, 0, 1}, generatrix, 2 * kPi);
  // 11 rows, or 9 rows with other knots: not a revolution.
  auto rows = full.control_points;
  // Repeating the last row twice gives 11 rows, which would be five spans. The 14 knots fit that
  // count, so the net itself is well formed and the refusal has to come from the recogniser.
  rows.push_back(rows.back());
  rows.push_back(rows.back());
  EXPECT_FALSE(recognize_revolution(
      *NurbsSurface::create(2, 2, {0, 0, 0, 0.2, 0.2, 0.4, 0.4, 0.6, 0.6, 0.8, 0.8, 1, 1, 1}, full.knots_v, rows)));
  // The row count fits four spans, but the first break sits at 0.2 where even quarters need 0.25.
  EXPECT_FALSE(recognize_revolution(*NurbsSurface::create(2, 2, {0, 0, 0, 0.2, 0.2, 0.5, 0.5, 0.75, 0.75, 1, 1, 1},
                                                          full.knots_v, full.control_points)));
  // A first-row weight ratio of 1 (no angle), or a hair above it.
  for (double ratio : {1.0, 1.0000000000005}) {
    auto flat = full.control_points;
    // Rescales the whole homogeneous point, so its position stays and its weight becomes ratio *
    // flat[0][j].w. For an arc this ratio is the cosine of half the span angle: 1 means no turn,
    // and a value above 1 belongs to no angle.
    for (std::size_t j = 0; j < flat[1].size(); ++j) flat[1][j] = (ratio * flat[0][j].w / flat[1][j].w) * flat[1][j];
    EXPECT_FALSE(recognize_revolution(*NurbsSurface::create(2, 2, full.knots_u, full.knots_v, flat))) << ratio;
  }
  // Every column on the axis.
  const NurbsCurve on_axis = segment({0, 0, 0}, {0, 0, 5});
  // Building such a surface succeeds, so recognition has to cope with it: no column gives a
  // direction away from the axis.
  auto stick = makeRevolution({0, 0, 0}, {0, 0, 1}, on_axis, kPi);
  ASSERT_TRUE(stick);
  EXPECT_FALSE(recognize_revolution(*stick));
  EXPECT_EQ(stick->analytic_form(), nullptr);
}

TEST(Circumcenter, Cases) {
  expect_vec_near(*circumcenter({1, 0, 0}, {0, 1, 0}, {-1, 0, 0}), {0, 0, 0}, 1e-15);
  // The three points are equilateral, each side sqrt(8) long, so the centre is their mean: (3 + 1
  // + 1) / 3 = 5 / 3 in x. The refusals that follow are coincident, collinear, NaN and infinite
  // points.
  expect_vec_near(*circumcenter({3, 2, 1}, {1, 4, 1}, {1, 2, 3}), {5.0 / 3, 8.0 / 3, 5.0 / 3}, 1e-14);
  EXPECT_FALSE(circumcenter({1, 1, 1}, {1, 1, 1}, {1, 1, 1}));
  EXPECT_FALSE(circumcenter({0, 0, 0}, {1, 1, 1}, {3, 3, 3}));
  EXPECT_FALSE(circumcenter({0, 0, 0}, {NAN, 1, 1}, {3, 0, 3}));
  EXPECT_FALSE(circumcenter({0, 0, 0}, {INFINITY, 1, 1}, {3, 0, 3}));
}

TEST(RecognizeAnalyticSurface, HalfPlaneAndMatchers) {
  const RevolutionFrame frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  // These four cases bracket the tolerance between 1e-10 and 1e-8, first for leaving the plane
  // sideways in y, then for crossing to the negative side of the axis.
  EXPECT_TRUE(generatrix_in_half_plane(segment({1, 0, 0}, {2, 1e-10, 3}), frame));
  EXPECT_FALSE(generatrix_in_half_plane(segment({1, 0, 0}, {2, 1e-8, 3}), frame));
  EXPECT_FALSE(generatrix_in_half_plane(segment({1, 0, 0}, {-1e-8, 0, 3}), frame));
  EXPECT_TRUE(generatrix_in_half_plane(segment({0, 0, 0}, {-1e-10, 0, 3}), frame));
  NurbsCurve nan = segment({1, 0, 0}, {1, 0, 3});
  nan.control_points[1].x = NAN;
  EXPECT_FALSE(generatrix_in_half_plane(nan, frame));
  NurbsCurve weightless = segment({1, 0, 0}, {1, 0, 3});
  // A zero weight gives no Euclidean point to test, so the curve must be refused.
  weightless.control_points[1].w = 0;
  EXPECT_FALSE(generatrix_in_half_plane(weightless, frame));

  const NurbsCurve a = segment({1, 0, 0}, {1, 0, 3});
  NurbsCurve b = a;
  // The tolerance is 1e-9 times the scale in the last argument, here 3e-9. The first shift is
  // 2.7e-9 and passes; the second brings it to 3.3e-9 and fails.
  b.control_points[1].x += 0.9e-9 * 3;
  EXPECT_TRUE(curves_match(a, b, 3));
  b.control_points[1].x += 0.2e-9 * 3;
  EXPECT_FALSE(curves_match(a, b, 3));
  b = a;
  // Knots are held much tighter than points: a difference of 2e-12 is already a mismatch, whatever
  // the scale.
  b.knots[2] += 2e-12;
  EXPECT_FALSE(curves_match(a, b, 3));
  b = a;
  b.control_points[0].z = NAN;
  EXPECT_FALSE(curves_match(a, b, 3));
  EXPECT_FALSE(curves_match(a, segment({1, 0, 0}, {1, 0, 3}, {0, 0, 2, 2}), 3));
}

TEST(CylindricalCoordinates, AnglesAndTheAxis) {
  const RevolutionFrame frame{{1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  // Relative to the frame origin the point is (0, -2, 5). Its angle of -pi/2 is reported as 3
  // pi/2, so angles are counted upwards from zero.
  const auto c = cylindrical_coordinates(frame, {1, -2, 5});
  EXPECT_TRUE(c.has_angle);
  EXPECT_NEAR(c.theta, 1.5 * kPi, 1e-15);
  EXPECT_EQ(c.rho, 2);
  EXPECT_EQ(c.h, 5);
  EXPECT_FALSE(cylindrical_coordinates(frame, {1, 1e-15, 0}).has_angle);
  // The distance below which a point counts as on the axis grows with its coordinates: 1e-12 has
  // no angle at height 1000 but has one at height 10.
  EXPECT_FALSE(cylindrical_coordinates(frame, {1, 1e-12, 1000}).has_angle);
  EXPECT_TRUE(cylindrical_coordinates(frame, {1, 1e-12, 10}).has_angle);
  EXPECT_FALSE(cylindrical_coordinates(frame, {NAN, 0, 0}).has_angle);
}

// Surfaces that do not validate, or whose control data are not finite, have no form; the
// recognisers' parts meet NaN and infinite data without failing.
TEST(RecognizeAnalyticSurface, NonFiniteDataEndsWithoutAForm) {
  const NurbsSurface sphere = *makeSphere({0, 0, 0}, 1, {0, 0, 1}, std::nullopt);
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
    for (std::size_t row : {std::size_t{0}, std::size_t{4}}) {
      NurbsSurface s = sphere;
      // The points are changed without going through create, so the mark of a validated surface
      // has to be cleared for the bad value to be noticed.
      s.validated = false;
      s.control_points[row][1].y = bad;
      EXPECT_EQ(s.analytic_form(), nullptr);
      EXPECT_FALSE(recognize_revolution(s));
      EXPECT_EQ(s.affine_sphere_form(), nullptr);
    }
  }
  NurbsSurface ragged = sphere;
  ragged.validated = false;
  ragged.control_points[3].pop_back();
  EXPECT_EQ(ragged.analytic_form(), nullptr);
  // Row 3 lost its last point, so column 4 ends there and holds rows 0 to 2. Skipping the short
  // row would have given 8 points.
  EXPECT_EQ(control_column(ragged, 4).size(), 3u);

  const RevolutionFrame frame{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  NurbsCurve nan = segment({1, 0, 0}, {1, 0, 3});
  nan.control_points[1].z = NAN;
  EXPECT_FALSE(classify_full_revolution(sphere, frame, nan, 1));
  const RevolutionFrame nan_frame{{NAN, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_FALSE(classify_full_revolution(sphere, nan_frame, segment({1, 0, 0}, {1, 0, 3}), 1));
}

TEST(AffineSphereCell, FilledByTheRuleOfItsSwitch) {
  const NurbsSurface sphere = *makeSphere({1, 2, 3}, 2, {0, 0, 1}, Vec3{1, 0, 0});
  // A recognised sphere never has an affine sphere.
  EXPECT_EQ(sphere.affine_sphere_form(), nullptr);
  // This test has not called analytic_form(); the affine query must leave the analytic result
  // stored, since it depends on there being no analytic form.
  EXPECT_TRUE(sphere.analytic.filled());
  // A squashed sphere is no analytic form but an affine sphere, unless the switch is off.
  // An ellipsoid with three different axes (an ellipsoid of revolution would be a revolution).
  auto rows = sphere.control_points;
  for (auto& row : rows) {
    for (Vec4& p : row) {
      // Scaling x and y but not the weight squashes the shape itself. Radius 2 becomes semi-axes
      // of 1, 1.5 and 2 along x, y and z.
      p.x *= 0.5;
      p.y *= 0.75;
    }
  }
  const NurbsSurface squashed = *NurbsSurface::create(2, 2, sphere.knots_u, sphere.knots_v, rows);
  {
    ScopedEnv env{{"VOREL_AFFINE_SPHERE", nullptr}};
    // squashed itself is not asked for a form, so each copy is evaluated under the environment set
    // in its own block. Querying squashed earlier could carry a stored answer into the copies.
    NurbsSurface s = squashed;
    ASSERT_NE(s.affine_sphere_form(), nullptr);
    EXPECT_EQ(s.analytic_form(), nullptr);
    // Index 2 holds the shortest semi-axis, 2 * 0.5 = 1 along x, and not the one along z, which is
    // 2.
    EXPECT_NEAR(s.affine_sphere_form()->semi[2], 1, 1e-12);
  }
  for (const char* off : {"0", "off", "false"}) {
    ScopedEnv env{{"VOREL_AFFINE_SPHERE", off}};
    NurbsSurface s = squashed;
    EXPECT_EQ(s.affine_sphere_form(), nullptr);
    // The negative answer is stored as well, so filled() means the question was settled, not that
    // a form exists.
    EXPECT_TRUE(s.affine_sphere.filled());
  }
}

TEST(CanonicalSphereNet, OneNetForAllThreads) {
  std::vector<const NurbsSurface*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that is not resized, so no lock is needed; i is
  // captured by value because the loop changes it. The joins must come before the addresses are
  // read.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &canonical_sphere_net(); });
  for (auto& t : threads) t.join();
  for (const NurbsSurface* s : seen) EXPECT_EQ(s, seen[0]);
  const NurbsSurface& net = *seen[0];
  EXPECT_EQ(net.control_points.size(), 9u);
  EXPECT_TRUE(surfaces_match(net, *makeSphere({0, 0, 0}, 1, {0, 0, 1}, Vec3{1, 0, 0}), 0));
}

}  // namespace
}  // namespace tessora::geometry
