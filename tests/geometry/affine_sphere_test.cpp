/*
 * Checks the closed-form handling of spheres and ellipsoids stored as NURBS nets, along with the
 * small numeric routines tested beside it. Test surfaces are made by pushing the canonical
 * unit-sphere net through a known map M and translation t, so the detected centre, columns and
 * semi-axes can be compared with the inputs. A detected sphere is then asked for closest points,
 * which are compared with a brute-force search, Open CASCADE or an exact formula. The remaining
 * tests give the ellipsoid, linear-solve, affine-fit, eigenvalue and matrix routines hand-computed
 * cases, and check the solver and the eigenvalues against Eigen too. Generators have fixed seeds,
 * so adding or reordering draws changes the later trials of that test.
 */
#include "geometry/affine_sphere.hpp"

#include <Eigen/Dense>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "brute_force.hpp"
#include "fixtures.hpp"
#include "geometry/surface.hpp"
#include "geometry/symmetric_eigen.hpp"
#include "random_nurbs.hpp"
#include "vec_checks.hpp"

namespace tessora::geometry {
namespace {

using testing::kPi;
using testing::expect_vec_near;

// The canonical net mapped by p = M q̂ + t (columns of M given).
NurbsSurface affine_image(const std::array<Vec3, 3>& columns, const Vec3& t) {
  const NurbsSurface& canonical = canonical_sphere_net();
  auto rows = canonical.control_points;
  for (auto& row : rows) {
    for (Vec4& h : row) {
      const Vec3 q = *h.to_point();
      const Vec3 p = t + q.x * columns[0] + q.y * columns[1] + q.z * columns[2];
      // Control points are homogeneous, so the mapped point is multiplied by its weight again: p.x
      // = 4 with w = 0.5 is stored as 2. The weights stay as they were, which is what makes the
      // new surface exactly the affine image of the old one.
      h = {h.w * p.x, h.w * p.y, h.w * p.z, h.w};
    }
  }
  return *NurbsSurface::create(2, 2, canonical.knots_u, canonical.knots_v, std::move(rows));
}

std::array<Vec3, 3> random_map(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> c(-3.0, 3.0);
  for (;;) {
    const std::array<Vec3, 3> m = {Vec3{c(rng), c(rng), c(rng)}, Vec3{c(rng), c(rng), c(rng)},
                                   Vec3{c(rng), c(rng), c(rng)}};
    // Draws again until the determinant exceeds 1 in size, so the image is a solid ellipsoid and M
    // can be inverted without great loss of accuracy.
    if (std::fabs(m[0].cross(m[1]).dot(m[2])) > 1) return m;
  }
}

TEST(AffineSphere, CanonicalNetIsTheUnitSphere) {
  const auto sphere = AffineSphere::detect(canonical_sphere_net());
  ASSERT_TRUE(sphere);
  expect_vec_near(sphere->center, {0, 0, 0}, 1e-15);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(sphere->semi[k], 1, 1e-14);
    // Relies on a default Vec3 being zero; only component k is set.
    Vec3 unit;
    unit[k] = 1;
    expect_vec_near(sphere->inverse_rows[k], unit, 1e-14);
    expect_vec_near(sphere->columns[k], unit, 1e-14);
  }
  // Finding the text at position 0 is a starts-with test; the searches after it accept any
  // position.
  EXPECT_EQ(sphere->debug_text().rfind("AffineSphere { center: Vec3 { x: ", 0), 0u);
  EXPECT_NE(sphere->debug_text().find(", columns: [Vec3 { x: "), std::string::npos);
  EXPECT_NE(sphere->debug_text().find("], inverse_rows: [Vec3"), std::string::npos);
  EXPECT_NE(sphere->debug_text().find("], axes: [Vec3"), std::string::npos);
  EXPECT_NE(sphere->debug_text().find("], semi: [1.0, 1.0, 1.0] }"), std::string::npos);
}

// Scaled, rotated, sheared and translated copies are detected with their map and the ellipsoid
// of M Mᵀ; the Part's negatives are not.
TEST(AffineSphere, DetectsAffineImagesWithTheirMap) {
  std::mt19937_64 rng(91);
  std::uniform_real_distribution<double> c(-50.0, 50.0);
  for (int trial = 0; trial < 50; ++trial) {
    const std::array<Vec3, 3> m = random_map(rng);
    const Vec3 t{c(rng), c(rng), c(rng)};
    const NurbsSurface surface = affine_image(m, t);
    const auto sphere = AffineSphere::detect(surface);
    ASSERT_TRUE(sphere) << trial;
    // Bounds the coordinates: t reaches 50 and each of three columns adds at most 3, so surface
    // points stay within 59. The tolerance is thus about 6e-11.
    const double scale = 60;
    expect_vec_near(sphere->center, t, 1e-12 * scale);
    for (std::size_t k = 0; k < 3; ++k) expect_vec_near(sphere->columns[k], m[k], 1e-12 * scale);
    // M⁻¹ M = I, and the axes and semi-axes are those of M Mᵀ.
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_NEAR(sphere->inverse_rows[i].dot(m[j]), i == j ? 1 : 0, 1e-12);
      }
    }
    Eigen::Matrix3d em;
    for (int i = 0; i < 3; ++i) {
      // The array holds columns while Eigen indexes by row then column, hence the swapped indices.
      for (int j = 0; j < 3; ++j) em(i, j) = m[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(em * em.transpose());
    for (int k = 0; k < 3; ++k) {
      // M takes the unit sphere to an ellipsoid whose squared semi-axes are the eigenvalues of M
      // Mᵀ, hence the square root. Eigen sorts ascending and semi descends, so k = 0, the
      // smallest, is compared with semi[2].
      EXPECT_NEAR(sphere->semi[static_cast<std::size_t>(2 - k)], std::sqrt(eigen.eigenvalues()(k)), 1e-10);
    }
    EXPECT_GE(sphere->semi[0], sphere->semi[1]);
    EXPECT_GE(sphere->semi[1], sphere->semi[2]);
  }

  const NurbsSurface good = affine_image(random_map(rng), {1, 2, 3});
  // The unmodified surface has to be detected first, or the rejections below would prove nothing
  // about the change each one makes.
  ASSERT_TRUE(AffineSphere::detect(good));
  const auto with_rows = [&](auto change) {
    // Works on a copy, so every variant differs from the good surface by its own change alone.
    auto rows = good.control_points;
    change(rows);
    return *NurbsSurface::create(2, 2, good.knots_u, good.knots_v, std::move(rows));
  };
  // The same sphere with all weights doubled: other weights, not detected.
  EXPECT_FALSE(AffineSphere::detect(with_rows([](auto& rows) {
    for (auto& row : rows) {
      // Scales all four components, so each point 2wx / 2w stays where it was and only the weights
      // differ.
      for (Vec4& p : row) p = 2.0 * p;
    }
  })));
  // One control point off the map by more than 1e-9 of the scale; by less it is still detected.
  const double scale = good.max_abs_control_coordinate();
  // The stored y is w·y, so the step is multiplied by w to move the actual point by 2e-9 of the
  // scale.
  EXPECT_FALSE(AffineSphere::detect(with_rows([&](auto& rows) { rows[3][2].y += 2e-9 * scale * rows[3][2].w; })));
  EXPECT_TRUE(AffineSphere::detect(with_rows([&](auto& rows) { rows[3][2].y += 1e-11 * scale * rows[3][2].w; })));
  // Knots 2e-12 off.
  NurbsSurface knotted = good;
  knotted.knots_u[3] += 2e-12;
  EXPECT_FALSE(AffineSphere::detect(knotted));
  // Starts again from the good surface so that only the v knot is off.
  knotted = good;
  knotted.knots_v[4] -= 2e-12;
  EXPECT_FALSE(AffineSphere::detect(knotted));
  // Flattened to a disc, or collapsed to a segment.
  EXPECT_FALSE(AffineSphere::detect(affine_image({Vec3{2, 0, 0}, Vec3{0, 3, 0}, Vec3{0, 0, 1e-10}}, {})));
  // Two equal columns make the determinant exactly 0: x and y both map along the same direction
  // and the image lies in the plane y = 0.
  EXPECT_FALSE(AffineSphere::detect(affine_image({Vec3{2, 0, 0}, Vec3{2, 0, 0}, Vec3{0, 0, 1}}, {})));
  // Another shape.
  EXPECT_FALSE(AffineSphere::detect(testing::random_surface(rng, 2, 2, 3, 2, true)));
  EXPECT_FALSE(is_sphere_net_shape(testing::random_surface(rng, 2, 3, 4, 2, true)));
  EXPECT_TRUE(is_sphere_net_shape(good));
  // Weights that are not finite.
  NurbsSurface unweighted = good;
  // The weight is written straight into the copy rather than passed through create, so the flag is
  // cleared with it.
  unweighted.validated = false;
  unweighted.control_points[0][0].w = NAN;
  EXPECT_FALSE(AffineSphere::detect(unweighted));
}

// The foot on the ellipsoid maps back to the surface's (u, v): as close as dense brute force and
// Open CASCADE on the same NURBS surface, exact for spheres.
TEST(AffineSphere, ClosestPointsAgainstOracles) {
  std::mt19937_64 rng(92);
  std::uniform_real_distribution<double> c(-6.0, 6.0);
  for (int trial = 0; trial < 8; ++trial) {
    const std::array<Vec3, 3> m = random_map(rng);
    const Vec3 t{c(rng), c(rng), c(rng)};
    const NurbsSurface surface = affine_image(m, t);
    const AffineSphere sphere = *AffineSphere::detect(surface);
    const Handle(Geom_BSplineSurface) occt = testing::to_occt(surface);
    const double scale = std::fmax(1.0, surface.max_abs_control_coordinate());
    for (int i = 0; i < 10; ++i) {
      const Vec3 q = t + Vec3{c(rng), c(rng), c(rng)};
      const auto got = sphere.closest_point(surface, q);
      ASSERT_TRUE(got);
      // The reported point has to be the surface's own value at (u, v), not just a nearby foot on
      // the ellipsoid.
      expect_vec_near(got->point, *surface.point_at(got->u, got->v), 1e-15);
      const auto brute = testing::brute_force_on_surface(surface, q, 24);
      // One-sided because the search measures to points of the surface, so it cannot beat the true
      // minimum; a smaller result here is fine.
      EXPECT_LE(got->distance, brute.distance + 1e-9 * scale) << trial;
      GeomAPI_ProjectPointOnSurf projector(gp_Pnt(q.x, q.y, q.z), occt);
      // Open CASCADE may find no orthogonal projection, and LowerDistance throws in that case.
      if (projector.NbPoints() > 0) {
        EXPECT_LE(got->distance, projector.LowerDistance() + 1e-9 * scale) << trial;
      }
    }
  }
  // A rotated sphere: the exact distance.
  const double r = 3;
  // The columns send x to y, y to z and z to x, each scaled by 3, so the image is a sphere of
  // radius 3.
  const std::array<Vec3, 3> rotation = {Vec3{0, r, 0}, Vec3{0, 0, r}, Vec3{r, 0, 0}};
  const NurbsSurface sphere_net = affine_image(rotation, {1, 1, 1});
  const AffineSphere sphere = *AffineSphere::detect(sphere_net);
  for (int i = 0; i < 20; ++i) {
    const Vec3 q{c(rng), c(rng), c(rng)};
    // The absolute value covers points inside: one at 1 from the centre is |1 - 3| = 2 from the
    // surface.
    EXPECT_NEAR(sphere.closest_point(sphere_net, q)->distance, std::fabs((q - Vec3{1, 1, 1}).length() - r), 1e-12);
  }
}

TEST(AffineSphere, ParametersOfSpecialPoints) {
  const NurbsSurface& canonical = canonical_sphere_net();
  const AffineSphere sphere = *AffineSphere::detect(canonical);
  struct Expect {
    Vec3 q;
    double u, v;
  };
  // The parameter u is the longitude from +x as a fraction of a turn, so (1, 1, 0) at 45° gives
  // 0.125. v runs from 0 at the south pole through 0.5 on the equator to 1 at the north. Every
  // longitude fits a pole, and u = 0 is the expected choice there.
  const Expect cases[] = {
      {{0, 0, 3}, 0, 1},      {{0, 0, -3}, 0, 0},  {{0, 0, 0.2}, 0, 1},   {{2, 0, 0}, 0, 0.5},
      {{0, 2, 0}, 0.25, 0.5}, {{-2, 0, 0}, 0.5, 0.5}, {{0, -2, 0}, 0.75, 0.5}, {{1, 1, 0}, 0.125, 0.5},
  };
  for (const Expect& e : cases) {
    const auto got = sphere.closest_point(canonical, e.q);
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->u, e.u, 1e-15) << e.q.debug_text();
    EXPECT_NEAR(got->v, e.v, 1e-15) << e.q.debug_text();
    EXPECT_NEAR(got->distance, std::fabs(e.q.length() - 1), 1e-15);
  }
  EXPECT_FALSE(sphere.closest_point(canonical, {NAN, 0, 0}));
}

// Points at the centre, on the axes, in the principal planes and on the ellipsoid take the
// special cases of the method; each foot lies on the ellipsoid and is no farther than a dense
// search of the ellipsoid.
TEST(ClosestPointOnEllipsoid, SpecialCasesLandOnTheEllipsoid) {
  const std::array<double, 3> e = {3, 2, 1};
  const auto on_ellipsoid = [&](const Vec3& x) {
    // The divisors are the squares of the semi-axes in e, and the dense search also writes 3, 2, 1
    // out; all three places have to change together.
    return x.x * x.x / 9 + x.y * x.y / 4 + x.z * x.z - 1;
  };
  const auto dense = [&](const Vec3& y) {
    double best = INFINITY;
    for (int i = 0; i <= 400; ++i) {
      for (int j = 0; j <= 400; ++j) {
        // Index 200 gives exactly half of each range, so the grid includes the ends of the axes up
        // to rounding, where several of the points below have their foot.
        const double th = kPi * i / 400, ph = 2 * kPi * j / 400;
        const Vec3 p{3 * std::sin(th) * std::cos(ph), 2 * std::sin(th) * std::sin(ph), std::cos(th)};
        best = std::fmin(best, (p - y).length());
      }
    }
    return best;
  };
  // A zero coordinate need not stay zero in the foot. For (0.2, 0.1, 0), inside and near the
  // centre, the nearest points are about (0.225, 0.133, ±0.995), well off the plane z = 0.
  const Vec3 points[] = {{0, 0, 0},    {0, 0, 2},     {0, 0, -0.5}, {4, 0, 0},   {0, -1, 0},    {1, 0.5, 0},
                         {1, 0, 0.3},  {0, 1, -0.3},  {2, 1, 0},    {-3, 0, 0},  {0.2, 0.1, 0}, {1.5, -1, 0.5},
                         {3, 0, 0},    {-0.5, 0.5, 2}};
  for (const Vec3& y : points) {
    const Vec3 x = closest_point_on_ellipsoid(e, y);
    EXPECT_NEAR(on_ellipsoid(x), 0, 1e-12) << y.debug_text();
    EXPECT_LE((x - y).length(), dense(y) + 1e-9) << y.debug_text();
  }
  // Signs follow the point's, −0 included.
  const Vec3 negative = closest_point_on_ellipsoid(e, {-1, -0.5, -0.3});
  EXPECT_LT(negative.x, 0);
  EXPECT_LT(negative.y, 0);
  EXPECT_LT(negative.z, 0);
  // Needs signbit, since -0.0 < 0 is false.
  EXPECT_TRUE(std::signbit(closest_point_on_ellipsoid(e, {1, -0.0, 0.5}).y));
  // The ellipse alone.
  const auto [x0, x1] = closest_point_on_ellipse(2, 1, 0, 0);
  // From the centre both ends of the minor axis are equally near, at distance 1; the positive one
  // is expected for a +0 input.
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 1);
  const auto [a0, a1] = closest_point_on_ellipse(2, 1, 5, 0);
  EXPECT_EQ(a0, 2);
  EXPECT_EQ(a1, 0);
  // The vertex (2, 0) is the foot only from x = (4 - 1) / 2 = 1.5 outwards. At 0.9 the foot is x =
  // 4 · 0.9 / 3 = 1.2 and y = sqrt(1 - 0.36) = 0.8, about 0.854 away against 1.1 for the vertex.
  const auto [b0, b1] = closest_point_on_ellipse(2, 1, 0.9, 0);  // inside, near the major axis
  EXPECT_NEAR(b0 * b0 / 4 + b1 * b1, 1, 1e-15);
  EXPECT_GT(b1, 0);
}

TEST(Solve4x4, PivotsTiesAndFailures) {
  // The first pivot is zero, so elimination has to swap rows. Row 0 then gives x1 = 1, row 1 gives
  // x0 = 2, and the others 3 / 2 and 4 / 4, all exact in binary.
  const std::array<std::array<double, 4>, 4> a = {{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 4}}};
  const auto x = solve_4x4(a, {1, 2, 3, 4});
  ASSERT_TRUE(x);
  EXPECT_EQ(*x, (std::array<double, 4>{2, 1, 1.5, 1}));
  std::array<std::array<double, 4>, 4> singular = a;
  singular[3] = {0, 0, 0, 0};
  EXPECT_FALSE(solve_4x4(singular, {1, 2, 3, 4}));
  EXPECT_FALSE(solve_4x4(a, {1, 2, 3, INFINITY}));
  EXPECT_FALSE(solve_4x4(a, {1, 2, NAN, 0}));
  // Against Eigen on random systems.
  std::mt19937_64 rng(93);
  std::uniform_real_distribution<double> c(-1.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::array<std::array<double, 4>, 4> m;
    std::array<double, 4> b;
    Eigen::Matrix4d em;
    Eigen::Vector4d eb;
    for (int i = 0; i < 4; ++i) {
      // Adding 3 puts the diagonal between 2 and 4 against at most 1 elsewhere, which makes a
      // nearly singular system unlikely. The chained assignment gives both solvers identical
      // entries.
      for (int j = 0; j < 4; ++j) em(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = c(rng) + (i == j ? 3 : 0);
      eb(i) = b[static_cast<std::size_t>(i)] = c(rng);
    }
    const Eigen::Vector4d want = em.fullPivLu().solve(eb);
    const auto got = solve_4x4(m, b);
    ASSERT_TRUE(got);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR((*got)[static_cast<std::size_t>(i)], want(i), 1e-13);
  }
}

TEST(AffineFitExceeds, MissesAndNaN) {
  const std::array<Vec3, 3> identity = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  // In each pair the second point is the first plus (1, 1, 1), so the identity map with that
  // centre fits exactly.
  std::vector<PointPair> pairs = {{{1, 0, 0}, {2, 1, 1}}, {{0, 1, 0}, {1, 2, 1}}};
  EXPECT_FALSE(affine_fit_exceeds(pairs, {1, 1, 1}, identity, 1e-9));
  pairs[1].surface.z += 2e-9;
  EXPECT_TRUE(affine_fit_exceeds(pairs, {1, 1, 1}, identity, 1e-9));
  pairs[1].surface.z = NAN;
  // Comparisons with NaN are false, so a NaN miss does not count as exceeding. A false result
  // alone therefore does not prove a good fit.
  EXPECT_FALSE(affine_fit_exceeds(pairs, {1, 1, 1}, identity, 1e-9));
}

TEST(SymmetricEigen3, EdgeCasesAndEigen) {
  const SymmetricEigen3 diagonal = symmetric_eigen3({{Vec3{3, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 2}}});
  // Values come out ascending and the vectors move with them: 1 stood in the second row, so the y
  // axis comes first.
  EXPECT_EQ(diagonal.values, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(diagonal.vectors[0], (Vec3{0, 1, 0}));
  EXPECT_EQ(diagonal.vectors[1], (Vec3{0, 0, 1}));
  EXPECT_EQ(diagonal.vectors[2], (Vec3{1, 0, 0}));
  const SymmetricEigen3 identity = symmetric_eigen3({{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}});
  EXPECT_EQ(identity.values, (std::array<double, 3>{1, 1, 1}));
  // Equal values keep the order of the axes.
  EXPECT_EQ(identity.vectors[0], (Vec3{1, 0, 0}));
  EXPECT_EQ(identity.vectors[2], (Vec3{0, 0, 1}));
  const SymmetricEigen3 zero = symmetric_eigen3({});
  EXPECT_EQ(zero.values, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(zero.vectors[1], (Vec3{0, 1, 0}));
  // Equal diagonal entries coupled: a 45° rotation (t = 1).
  const SymmetricEigen3 coupled = symmetric_eigen3({{Vec3{2, 1, 0}, Vec3{1, 2, 0}, Vec3{0, 0, 5}}});
  // The coupled block has eigenvalues 2 - 1 and 2 + 1, and 5 is left alone. Exact equality holds
  // because with t = 1 the update only adds and subtracts whole numbers.
  EXPECT_EQ(coupled.values[0], 1);
  EXPECT_EQ(coupled.values[1], 3);
  const double h = std::sqrt(0.5);
  expect_vec_near(coupled.vectors[0], {h, -h, 0}, 1e-16);
  expect_vec_near(coupled.vectors[1], {h, h, 0}, 1e-16);
  // The total order puts −0 before +0.
  const SymmetricEigen3 zeros = symmetric_eigen3({{Vec3{0, 0, 0}, Vec3{0, -0.0, 0}, Vec3{0, 0, 0}}});
  // An equality test cannot tell -0 from +0, so the sign bit is checked, and the y axis coming
  // first shows that the vector moved too.
  EXPECT_TRUE(std::signbit(zeros.values[0]));
  EXPECT_EQ(zeros.vectors[0], (Vec3{0, 1, 0}));

  std::mt19937_64 rng(94);
  std::uniform_real_distribution<double> c(-10.0, 10.0);
  for (int trial = 0; trial < 100; ++trial) {
    Mat3 m;
    Eigen::Matrix3d em;
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = i; j < 3; ++j) {
        const double v = c(rng);
        // Writes both halves from one draw so the matrix is exactly symmetric.
        m.rows[i][j] = m.rows[j][i] = v;
        em(static_cast<int>(i), static_cast<int>(j)) = em(static_cast<int>(j), static_cast<int>(i)) = v;
      }
    }
    const SymmetricEigen3 got = symmetric_eigen3(m);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> want(em);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(got.values[k], want.eigenvalues()(static_cast<int>(k)), 1e-12);
      const Vec3& v = got.vectors[k];
      EXPECT_NEAR(v.length(), 1, 1e-14);
      const Vec3 av{m.rows[0].dot(v), m.rows[1].dot(v), m.rows[2].dot(v)};
      // Eigenvectors are fixed only up to sign, so they are checked by A v = λ v, unit length and
      // orthogonality instead of being compared with Eigen's.
      expect_vec_near(av, got.values[k] * v, 1e-12);
      for (std::size_t l = k + 1; l < 3; ++l) EXPECT_NEAR(v.dot(got.vectors[l]), 0, 1e-14);
    }
  }
  // Never fails: NaN entries end after the rotation limit.
  const SymmetricEigen3 nan = symmetric_eigen3({{Vec3{NAN, 1, 0}, Vec3{1, 2, 0}, Vec3{0, 0, 1}}});
  // The size of the array is fixed; what counts is that the call above returned.
  EXPECT_EQ(nan.values.size(), 3u);
}

TEST(Mat3, DividedByANumber) {
  const Mat3 m{{Vec3{2, 4, 6}, Vec3{1, 3, 5}, Vec3{0, 8, 10}}};
  const Mat3 half = m / 2;
  EXPECT_EQ(half.rows[0], (Vec3{1, 2, 3}));
  EXPECT_EQ(half.rows[2], (Vec3{0, 4, 5}));
  const Mat3 third = m / 3;
  // Exact equality pins division as multiplication by the reciprocal, which can round differently
  // from dividing each entry.
  EXPECT_EQ(third.rows[1].x, 1 * (1.0 / 3));
  // Expansion along the first row: -20 - 40 + 48 = -12, not zero, so the adjugate divided by it is
  // the inverse.
  EXPECT_EQ(m.determinant(), 2 * (30 - 40) - 4 * (10 - 0) + 6 * (8 - 0));
  const Mat3 inverse = m.adjugate() / m.determinant();
  for (std::size_t i = 0; i < 3; ++i) {
    const Vec3 column{m.rows[0][i], m.rows[1][i], m.rows[2][i]};
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(inverse.rows[j].dot(column), i == j ? 1 : 0, 1e-15);
  }
}

}  // namespace
}  // namespace tessora::geometry
