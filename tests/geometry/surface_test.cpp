/*
 * Exercises NurbsSurface from construction to evaluation. Hand-made nets pin the order and texts
 * of validation errors; seeded random surfaces then go through the point, derivative, normal,
 * iso-curve and lattice paths, which are compared with one another and with Open CASCADE. The path
 * taken depends on environment switches and on the surface's analytic cell, so tests set up a
 * ScopedEnv or fill that cell before evaluating. A surface that has passed validation carries a
 * flag that stops later checks, so a test that wants a hand-made change noticed must clear it. The
 * last tests cover the lazily filled cells themselves.
 */
#include "geometry/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fixtures.hpp"
#include "geometry/profile.hpp"
#include "geometry/revolution.hpp"
#include "geometry/surface_lattice.hpp"
#include "random_nurbs.hpp"
#include "scoped_env.hpp"
#include "vec_checks.hpp"

namespace tessora::geometry {
namespace {

using testing::plane_patch;
using testing::ScopedEnv;

using testing::expect_vec_near;
using testing::from_occt;

// The points are homogeneous, so the coordinates are multiplied by the weight too: for any
// non-zero w, entry (i, j) projects to (i, j, i * j). With w = 2, entry (1, 2) is stored as {2, 4,
// 4, 2} and projects to (1, 2, 2).
std::vector<std::vector<Vec4>> grid(std::size_t rows, std::size_t columns, double w = 1) {
  std::vector<std::vector<Vec4>> points(rows, std::vector<Vec4>(columns));
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      points[i][j] = {w * static_cast<double>(i), w * static_cast<double>(j), w * static_cast<double>(i * j), w};
    }
  }
  return points;
}

TEST(NurbsSurfaceValidate, TextsInOrder) {
  // Six knots at degree 2 call for 6 - 2 - 1 = 3 control points per direction, so only a 3 by 3
  // net fits. The u count is held against the rows and the v count against the columns.
  const std::vector<double> k2 = {0, 0, 0, 1, 1, 1};
  EXPECT_TRUE(NurbsSurface::create(2, 2, k2, k2, grid(3, 3)));
  auto rows = NurbsSurface::create(2, 2, k2, k2, grid(4, 3));
  EXPECT_EQ(rows.error().message(), "NurbsSurface: u knot vector implies 3 rows, got 4");
  auto columns = NurbsSurface::create(2, 2, k2, k2, grid(3, 2));
  EXPECT_EQ(columns.error().message(), "NurbsSurface: v knot vector implies 3 columns, got 2");

  // Being above zero is not enough for a weight: 1e-12 is refused here, while the 2e-12 tried
  // further down is accepted. NaN and infinity are refused in the coordinates as well.
  for (const Vec4& bad : {Vec4{0, 0, 0, 1e-12}, Vec4{NAN, 0, 0, 1}, Vec4{0, 0, INFINITY, 1}}) {
    auto points = grid(3, 3);
    points[1][2] = bad;
    EXPECT_EQ(NurbsSurface::create(2, 2, k2, k2, points).error().message(),
              "NurbsSurface: control points must be finite with positive weights");
  }
  auto light = grid(3, 3);
  light[1][2].w = 2e-12;
  EXPECT_TRUE(NurbsSurface::create(2, 2, k2, k2, light));

  // A short row is reported before a bad point in a later row; a bad point before a later short row.
  auto mixed = grid(3, 3);
  // Row 2 gets the zero weight and row 1 loses a point, so a walk down the rows meets the length
  // error first.
  mixed[2][0].w = 0;
  mixed[1].pop_back();
  EXPECT_EQ(NurbsSurface::create(2, 2, k2, k2, mixed).error().message(),
            "NurbsSurface: v knot vector implies 3 columns, got 2");

  // Both directions are wrong here: degree 0 in u, and two knots for degree 3 in v. The degree
  // text can only come from u, so u is reported first, and ahead of any mismatch with the net.
  auto both = NurbsSurface::create(0, 3, k2, {0, 1}, grid(3, 3));
  EXPECT_EQ(both.error().message(), "KnotVector: degree must be >= 1");
}

// Follows the validated flag through its life: asking for the domain validates and raises it, a
// raised flag short-cuts later calls, and a failed check leaves it down so that a repaired surface
// is examined again.
TEST(NurbsSurfaceValidate, RunsOnceAfterSuccessAndAgainAfterFailure) {
  NurbsSurface s;
  s.degree_u = s.degree_v = 1;
  // At degree 1 these five u knots give 5 - 1 - 1 = 3 rows and the four v knots give 2 columns,
  // which is the net set below.
  s.knots_u = {0, 0, 0.5, 1, 1};
  s.knots_v = {0, 0, 1, 1};
  s.control_points = grid(3, 2);
  auto domain = s.u_domain();
  ASSERT_TRUE(domain);
  EXPECT_EQ(*domain, (std::pair<double, double>{0, 1}));
  EXPECT_TRUE(s.validated);
  // Later changes are not looked at again.
  s.control_points[0][0].w = 0;
  EXPECT_TRUE(s.validate());

  // The copy takes over the zero weight, so clearing the flag is what makes the next check fail.
  // After that failure the flag needs no second clearing: restoring the weight alone lets
  // validation pass.
  NurbsSurface bad = s;
  bad.validated = false;
  EXPECT_FALSE(bad.validate());
  bad.control_points[0][0].w = 1;
  EXPECT_TRUE(bad.validate());

  // The v knots descend and there is no net either, yet the short u vector is what gets reported.
  // Degree 1 needs 2 * (1 + 1) = 4 knots.
  NurbsSurface broken;
  broken.degree_u = broken.degree_v = 1;
  broken.knots_u = {0, 1};
  broken.knots_v = {1, 0};
  EXPECT_EQ(broken.u_domain().error().message(), "KnotVector: need at least 4 knots for degree 1, got 2");
}

TEST(NurbsSurfaceData, MaxAbsControlCoordinateSkipsNaN) {
  NurbsSurface s;
  EXPECT_EQ(s.max_abs_control_coordinate(), 0);
  // The maximum is taken after dividing by the weight: |-8| / 2 = 4. Neither the NaN coordinate
  // nor the all-zero point, whose quotients would be 0 / 0, may disturb it, and the surface need
  // not be valid for the question to be asked.
  s.control_points = {{{2, -8, 1, 2}, {NAN, 0, 0, 1}}, {{0, 0, 0, 0}, {1, 1, 1, 1}}};
  EXPECT_EQ(s.max_abs_control_coordinate(), 4);
}

TEST(NurbsSurfaceEval, PlanePatch) {
  const NurbsSurface s = plane_patch();
  EXPECT_EQ(*s.point_at(0.5, 0.5), (Vec3{0.5, 0.5, 0}));
  // Both parameters lie outside the unit square and are clamped to (1, 0) before evaluation.
  EXPECT_EQ(*s.point_at(2, -1), (Vec3{1, 0, 0}));
  // The normal must come out the same whether or not the small derivative table is switched on.
  for (const char* small : {"1", "0"}) {
    ScopedEnv env{{"VOREL_SURFACE_SMALL_DERIVATIVES", small}};
    EXPECT_EQ(*s.normal(0.3, 0.6), (Vec3{0, 0, 1}));
  }
  EXPECT_TRUE(*s.is_parallelogram());
  NurbsSurface lifted = s;
  lifted.validated = false;
  lifted.control_points[1][1].z = 1e-6;
  EXPECT_FALSE(*lifted.is_parallelogram());
  // The corner {2, 2, 0, 2} still projects to (1, 1, 0), so the four positions are unchanged. The
  // answer turns false because of the weight alone: unequal weights change how the parameters
  // spread over the patch.
  NurbsSurface reweighted = s;
  reweighted.control_points[1][1] = {2, 2, 0, 2};
  EXPECT_FALSE(*reweighted.is_parallelogram());
}

// With degree 1 in u, a rational surface generally still has a non-zero second u derivative,
// because of the division by the weight. The table nevertheless leaves that entry zero, and
// callers must not read it as the true derivative.
TEST(NurbsSurfaceEval, DerivativesAboveTheDegreeStayZero) {
  std::mt19937_64 rng(2);
  const NurbsSurface s = testing::random_surface(rng, 1, 2, 2, 3, true);
  auto table = s.derivatives(0.3, 0.4, 2);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ((*table)[2][0], (Vec3{0, 0, 0}));
  EXPECT_NE((*table)[0][2], (Vec3{0, 0, 0}));
  EXPECT_EQ((*table)[1][2], (Vec3{0, 0, 0}));  // k + l above the order
}

TEST(NurbsSurfaceEval, ParametersOutsideTheDomainAreClamped) {
  std::mt19937_64 rng(4);
  const NurbsSurface s = testing::random_surface(rng, 3, 2, 3, 3, true);
  const auto below = *s.derivatives(-5, 0.5, 2);
  const auto start = *s.derivatives(0, 0.5, 2);
  EXPECT_EQ(below, start);
  // The v domain of these random surfaces ends at 2, so 9 must give the very same table as 2.
  EXPECT_EQ(*s.small_derivatives(0.5, 9, 2), *s.small_derivatives(0.5, 2, 2));
}

// Order 0 asks for the point alone, and both switch settings must reproduce point_at. The table
// keeps its 3 by 3 size at every order, so the entries that were not asked for have to read as
// zero.
TEST(NurbsSurfaceEval, PointOnlyPathAndItsSwitches) {
  std::mt19937_64 rng(6);
  const NurbsSurface s = testing::random_surface(rng, 2, 3, 2, 2, true);
  const Vec3 point = *s.point_at(0.4, 0.7);
  {
    ScopedEnv env{{"VOREL_SURFACE_POINT_ONLY", "1"}, {"VOREL_ANALYTIC_POINT", nullptr}};
    const auto table = *s.small_derivatives(0.4, 0.7, 0);
    expect_vec_near(table[0][0], point, 1e-14);
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t l = 0; l < 3; ++l) {
        if (k + l > 0) {
          EXPECT_EQ(table[k][l], (Vec3{0, 0, 0}));
        }
      }
    }
  }
  {
    ScopedEnv env{{"VOREL_SURFACE_POINT_ONLY", "1"}, {"VOREL_ANALYTIC_POINT", "1"}};
    expect_vec_near((*s.small_derivatives(0.4, 0.7, 0))[0][0], point, 1e-14);
  }
}

TEST(NurbsSurfaceEval, LowDegreePointKernelsMatchTheGeneralSum) {
  std::mt19937_64 rng(8);
  // The ranges reach 0.1 past the domain [0, 1] by [-1, 2] on each side, so some draws can also
  // exercise clamping.
  std::uniform_real_distribution<double> u(-0.1, 1.1), v(-1.1, 2.1);
  for (std::size_t p = 1; p <= 2; ++p) {
    for (std::size_t q = 1; q <= 2; ++q) {
      const NurbsSurface general = testing::random_surface(rng, p, q, 3, 4, true);
      // Plane is a false label for a random net. Agreement with the unlabelled surface therefore
      // also shows that the point is computed from the control points and not from the form.
      NurbsSurface recognised = general;
      // Any form but a general revolution turns the kernels on; these surfaces have none.
      recognised.analytic.set(std::make_shared<AnalyticSurface>(AnalyticSurface{AnalyticSurface::Plane{}}));
      ScopedEnv env{{"VOREL_ANALYTIC_POINT", "1"}};
      for (int i = 0; i < 20; ++i) {
        const double a = u(rng), b = v(rng);
        // Comparing before the division checks the weight too; an error scaling all four
        // coordinates alike would vanish from the projected point.
        const Vec4 want = *general.homogeneous_point(a, b);
        const Vec4 got = *recognised.homogeneous_point(a, b);
        expect_vec_near(got.xyz(), want.xyz(), 1e-13);
        EXPECT_NEAR(got.w, want.w, 1e-13);
      }
    }
  }
}

// The written-out kernels of degrees 1 and 2 inside a span 1e-13 wide give the general sum's
// point (they gave none: a zero weight).
TEST(NurbsSurfaceEval, LowDegreePointKernelsOnAShortSpan) {
  std::mt19937_64 rng(9);
  for (std::size_t p = 1; p <= 2; ++p) {
    NurbsSurface general = testing::random_surface(rng, p, 1, 3, 1, true);
    std::vector<double> knots(p + 1, 0.0);
    knots.push_back(0.5);
    knots.push_back(0.5 + 1e-13);
    knots.insert(knots.end(), p + 1, 1.0);
    general.knots_u = knots;
    // The new vector has 2p + 4 knots and so needs p + 3 rows: 4 at degree 1 and 5 at degree 2.
    // The resize drops surplus rows or repeats the last one to reach that count.
    general.control_points.resize(knots.size() - p - 1, general.control_points.back());
    ASSERT_TRUE(general.validate()) << p;
    NurbsSurface recognised = general;
    recognised.analytic.set(std::make_shared<AnalyticSurface>(AnalyticSurface{AnalyticSurface::Plane{}}));
    ScopedEnv env{{"VOREL_ANALYTIC_POINT", "1"}};
    // These parameters sit about 20% and 70% of the way through the narrow span, so a kernel that
    // treats such a span as empty would be caught.
    for (const double u : {0.5 + 2e-14, 0.5 + 7e-14}) {
      const auto want = general.homogeneous_point(u, 0.5);
      const auto got = recognised.homogeneous_point(u, 0.5);
      ASSERT_TRUE(want && got) << p;
      expect_vec_near(got->xyz(), want->xyz(), 1e-9);
      EXPECT_NEAR(got->w, want->w, 1e-12);
      // Basis functions are non-negative and sum to 1, so the evaluated weight is an average of
      // control weights and cannot fall below 0.5. The bound of 0.4 leaves room for rounding.
      EXPECT_GT(want->w, 0.4) << p;  // the weights lie in [0.5, 2]
    }
  }
}

TEST(NurbsSurfaceEval, FirstDerivativesMatchTheSmallTable) {
  std::mt19937_64 rng(10);
  for (std::size_t p = 1; p <= 3; ++p) {
    for (std::size_t q = 1; q <= 3; ++q) {
      const NurbsSurface s = testing::random_surface(rng, p, q, 2, 3, true);
      // The last pair lies outside the domain in both directions, so the two calls must also clamp
      // alike.
      for (auto [a, b] : {std::pair{0.2, 0.1}, std::pair{0.9, 1.7}, std::pair{-1.0, 5.0}}) {
        const auto first = *s.first_derivatives(a, b);
        const auto table = *s.small_derivatives(a, b, 1);
        expect_vec_near(first.point, table[0][0], 1e-13);
        expect_vec_near(first.du, table[1][0], 1e-12);
        expect_vec_near(first.dv, table[0][1], 1e-12);
      }
    }
  }
}

// The fused sums of the small table and the lattice's shared basis rows must keep the bits of
// the general paths: a foot found through one and checked through the other must agree exactly.
TEST(NurbsSurfaceEval, SmallTableAndLatticeKeepTheGeneralPathsBits) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> u(-0.1, 1.1), v(-1.1, 2.1);
  // All nine pairs of degrees 1 to 3 are here, plus two with a higher u degree to reach past the
  // low-degree cases.
  const std::pair<std::size_t, std::size_t> degrees[] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3},
                                                         {3, 1}, {3, 2}, {3, 3}, {4, 2}, {8, 2}};
  for (auto [p, q] : degrees) {
    for (bool rational : {false, true}) {
      const NurbsSurface s = testing::random_surface(rng, p, q, 3, 2, rational);
      const std::string label = std::to_string(p) + "x" + std::to_string(q) + (rational ? " rational" : "");
      // Random parameters, both ends, an interior knot and parameters outside the domain.
      std::vector<double> us = {0.0, 1.0, s.knots_u[p + 1], -0.3, 1.4};
      std::vector<double> vs = {-1.0, 2.0, s.knots_v[q + 1], -2.0};
      for (int i = 0; i < 6; ++i) us.push_back(u(rng));
      for (int i = 0; i < 7; ++i) vs.push_back(v(rng));
      for (double a : us) {
        for (double b : vs) {
          for (std::size_t order : {1u, 2u}) {
            const auto small = *s.small_derivatives(a, b, order);
            const auto general = *s.derivatives(a, b, order);
            for (std::size_t k = 0; k <= order; ++k) {
              for (std::size_t l = 0; k + l <= order; ++l) {
                EXPECT_EQ(small[k][l], general[k][l]) << label << " S" << k << l << " at " << a << ", " << b;
              }
            }
          }
        }
      }
      // Wider than the lattice's columns on the stack, and narrower.
      for (std::size_t columns : {vs.size(), std::size_t{3}}) {
        // The lattice is stored with v running fastest, in a buffer the caller sizes beforehand.
        // With all 11 columns, u index 2 and v index 3 land at 2 * 11 + 3 = 25.
        const std::span<const double> some_vs(vs.data(), columns);
        std::vector<Vec3> lattice(us.size() * columns);
        ASSERT_TRUE(surface_lattice_points(s, us, some_vs, lattice)) << label;
        for (std::size_t a = 0; a < us.size(); ++a) {
          for (std::size_t b = 0; b < columns; ++b) {
            EXPECT_EQ(lattice[a * columns + b], *s.point_at(us[a], vs[b])) << label << " at " << us[a] << ", " << vs[b];
          }
        }
      }
    }
  }
}

// The written-out low-degree kernels serve the lattice too when the surface has a form.
TEST(NurbsSurfaceEval, LatticeUsesThePointKernelsAsPointAtDoes) {
  std::mt19937_64 rng(32);
  NurbsSurface s = testing::random_surface(rng, 2, 1, 3, 4, true);
  s.analytic.set(std::make_shared<AnalyticSurface>(AnalyticSurface{AnalyticSurface::Plane{}}));
  ScopedEnv env{{"VOREL_ANALYTIC_POINT", "1"}};
  const std::vector<double> us = {0.0, 0.123, 0.5, 0.999, 1.0}, vs = {-1.0, 0.25, 1.75, 2.0};
  std::vector<Vec3> lattice(us.size() * vs.size());
  ASSERT_TRUE(surface_lattice_points(s, us, vs, lattice));
  for (std::size_t a = 0; a < us.size(); ++a) {
    // Equality is exact on purpose: a tolerance would hide the lattice taking a different path
    // from point_at.
    for (std::size_t b = 0; b < vs.size(); ++b) EXPECT_EQ(lattice[a * vs.size() + b], *s.point_at(us[a], vs[b]));
  }
}

// The oracle: random rational surfaces against Open CASCADE's D0, D1 and D2.
TEST(NurbsSurfaceOracle, PointsAndDerivativesMatchOpenCascade) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> u(-0.1, 1.1), v(-1.1, 2.1);
  const std::pair<std::size_t, std::size_t> degrees[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 3},
                                                         {2, 5}, {7, 3}, {4, 6}, {8, 2}, {3, 9}};
  for (auto [p, q] : degrees) {
    for (bool rational : {false, true}) {
      const NurbsSurface s = testing::random_surface(rng, p, q, 3, 2, rational);
      const auto occt = testing::to_occt(s);
      for (int sample = 0; sample < 15; ++sample) {
        const double a = u(rng), b = v(rng);
        gp_Pnt point;
        gp_Vec du, dv, duu, dvv, duv;
        // Clamping is a rule of the surface under test, so the oracle is handed parameters already
        // clamped. Note that D2 returns the mixed derivative last, after both pure second
        // derivatives.
        occt->D2(std::clamp(a, 0.0, 1.0), std::clamp(b, -1.0, 2.0), point, du, dv, duu, dvv, duv);
        const std::string label = std::to_string(p) + "x" + std::to_string(q) + " at " + std::to_string(a) + ", " +
                                  std::to_string(b);
        expect_vec_near(*s.point_at(a, b), from_occt(point), 1e-12, label);
        const auto small = *s.small_derivatives(a, b, 2);
        const auto general = *s.derivatives(a, b, 2);
        // The first index counts u derivatives and the second v derivatives, so row 0 holds the
        // point, dv and dvv. Entries with k + l above 2 are fillers that the loop below does not
        // visit.
        const Vec3 want[3][3] = {{from_occt(point), from_occt(dv), from_occt(dvv)},
                                 {from_occt(du), from_occt(duv), {}},
                                 {from_occt(duu), {}, {}}};
        for (std::size_t k = 0; k < 3; ++k) {
          for (std::size_t l = 0; k + l < 3; ++l) {
            // Derivatives above a direction's degree are left zero by design.
            const Vec3 expected = (k > p || l > q) ? Vec3{} : want[k][l];
            const std::string entry = label + " [" + std::to_string(k) + "][" + std::to_string(l) + "]";
            expect_vec_near(small[k][l], expected, 1e-9, entry);
            expect_vec_near(general[k][l], expected, 1e-9, entry);
          }
        }
        const auto first = *s.first_derivatives(a, b);
        expect_vec_near(first.du, from_occt(du), 1e-10, label);
        expect_vec_near(first.dv, from_occt(dv), 1e-10, label);
        auto normal = s.normal(a, b);
        // Where the two tangents are parallel there is no normal, so a failure skips the
        // comparison instead of failing the test.
        if (normal) {
          const Vec3 want_normal = *from_occt(du).cross(from_occt(dv)).normalized();
          expect_vec_near(*normal, want_normal, 1e-9, label);
        }
      }
    }
  }
}

TEST(NurbsSurfaceEval, HigherOrdersAgreeWithOpenCascade) {
  std::mt19937_64 rng(14);
  const NurbsSurface s = testing::random_surface(rng, 4, 3, 2, 2, true);
  const auto occt = testing::to_occt(s);
  const auto table = *s.derivatives(0.37, 0.81, 4);
  for (int k = 0; k <= 4; ++k) {
    for (int l = 0; k + l <= 4; ++l) {
      // DN needs at least one derivative, which rules out the point itself. Orders above the v
      // degree of 3 are left zero in the table and would not match; u has degree 4, so no k has to
      // be skipped.
      if (k + l == 0 || l > 3) continue;
      const Vec3 want = from_occt(occt->DN(0.37, 0.81, k, l));
      expect_vec_near(table[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)], want, 1e-8,
                      std::to_string(k) + "," + std::to_string(l));
    }
  }
}

TEST(NurbsSurfaceEval, ZeroWeightTexts) {
  // Validation keeps weights positive; a surface assembled by hand and marked validated can still
  // carry a zero weight, and every path reports it by its own text.
  NurbsSurface s = plane_patch();
  for (auto& row : s.control_points) {
    for (auto& p : row) p = {0, 0, 0, 0};
  }
  // The point path and the lattice share the projection's text, while the three derivative calls
  // use their own. The lattice answers with one error for the whole request.
  EXPECT_EQ(s.point_at(0.5, 0.5).error().message(), "cannot project a homogeneous point with zero weight");
  EXPECT_EQ(s.small_derivatives(0.5, 0.5, 1).error().message(), "NurbsSurface: zero evaluated weight");
  EXPECT_EQ(s.derivatives(0.5, 0.5, 1).error().message(), "NurbsSurface: zero evaluated weight");
  EXPECT_EQ(s.first_derivatives(0.5, 0.5).error().message(), "NurbsSurface: zero evaluated weight");
  const std::vector<double> us = {0.0, 0.5}, vs = {0.5};
  std::vector<Vec3> lattice(2);
  EXPECT_EQ(surface_lattice_points(s, us, vs, lattice).error().message(),
            "cannot project a homogeneous point with zero weight");
}

TEST(NurbsSurfaceEval, DegenerateNormal) {
  // Row 0 collapses onto one point: Sv vanishes along u = 0.
  auto s = NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                {{{0, 0, 0, 1}, {0, 0, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, 1}}});
  ASSERT_TRUE(s);
  auto normal = s->normal(0, 0.5);
  ASSERT_FALSE(normal);
  EXPECT_EQ(normal.error().message(), "Vec3.normalized: zero-length vector");
}

TEST(NurbsSurfaceEval, IsoCurveAtV) {
  std::mt19937_64 rng(16);
  // The curve keeps the u degree and u knots and has one control point per row, since only the v
  // direction is summed away. The v degree therefore varies here, up to 9, without showing in the
  // curve's shape.
  for (std::size_t q : {1u, 2u, 9u}) {
    const NurbsSurface s = testing::random_surface(rng, 2, q, 3, 2, true);
    auto curve = s.iso_curve_at_v(0.6);
    ASSERT_TRUE(curve) << curve.error().message();
    EXPECT_EQ(curve->degree, 2u);
    EXPECT_EQ(curve->knots, s.knots_u);
    EXPECT_EQ(curve->control_points.size(), s.control_points.size());
    for (double u : {0.0, 0.3, 0.77, 1.0}) expect_vec_near(*curve->point_at(u), *s.point_at(u, 0.6), 1e-12);
    // The v value 7 is clamped to the domain end 2.
    expect_vec_near(*s.iso_curve_at_v(7)->point_at(0.5), *s.point_at(0.5, 2), 1e-12);
  }
}

TEST(NurbsSurfaceEval, KnotsReversedByAHairDoNotHang) {
  NurbsSurface s;
  s.degree_u = s.degree_v = 1;
  // The knots step back by 4e-10 in the middle, little enough for validation to accept them. By
  // the usual rule the domain would run from index 1 to index 4, from 0.9e-9 down to 0.5e-9, so a
  // span search cannot rely on ordered ends. The results are ignored: returning at all is what is
  // tested, for NaN as well.
  s.knots_u = {0, 0.9e-9, 0.9e-9, 0.5e-9, 0.5e-9, 1.2e-9};
  s.knots_v = {0, 0, 1, 1};
  s.control_points = grid(4, 2);
  ASSERT_TRUE(s.validate());
  for (double u : {-1.0, 0.7e-9, 2.0, double(NAN)}) {
    (void)s.point_at(u, 0.5);
    (void)s.small_derivatives(u, 0.5, 2);
    (void)s.derivatives(u, 0.5, 3);
    (void)s.normal(u, 0.5);
  }
}

// Counters are indexed by kind of evaluation and then by class: 0 for a surface with a recognised
// form, 1 for an unrecognised one with a sphere net's shape, 2 for the rest.
TEST(NurbsSurfaceProfile, CountsPointAndDerivativeEvaluationsByClass) {
  std::mt19937_64 rng(18);
  NurbsSurface sphere_net = testing::random_surface(rng, 2, 2, 1, 1, true);
  // At degree 2 the 12 u knots give 9 rows and the 8 v knots give 5 columns. The points come from
  // grid and lie on no sphere, so only the shape matches.
  sphere_net.knots_u = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
  sphere_net.knots_v = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
  sphere_net.control_points = grid(9, 5);
  ASSERT_TRUE(sphere_net.validate());
  const NurbsSurface other = testing::random_surface(rng, 3, 2, 2, 2, true);
  // A real sphere's net: recognised, so of class 0 although it has the sphere net's shape.
  const NurbsSurface recognised = *makeSphere({1, 2, 3}, 2, {0, 0, 1}, std::nullopt);

  {
    ScopedEnv env{{"VOREL_PROFILE", nullptr}};
    test_hooks::reset_profile_tables();
    (void)other.point_at(0.5, 0.5);
    EXPECT_EQ(PROFILE_COUNTS[kProfileSurfacePoint][2].load(), 0u);
    // With profiling off the surface is not classified either, so evaluating leaves its analytic
    // cell empty.
    EXPECT_FALSE(other.analytic.filled());
  }
  // An empty value still counts as set, which is enough to turn profiling on.
  ScopedEnv env{{"VOREL_PROFILE", ""}};
  test_hooks::reset_profile_tables();
  (void)sphere_net.point_at(0.5, 0.5);
  (void)other.homogeneous_point(0.5, 0.5);
  (void)other.derivatives(0.5, 0.5, 1);
  (void)recognised.derivatives(0.5, 0.5, 1);
  (void)other.small_derivatives(0.5, 0.5, 1);  // not counted
  EXPECT_EQ(PROFILE_COUNTS[kProfileSurfacePoint][0].load(), 0u);
  EXPECT_EQ(PROFILE_COUNTS[kProfileSurfacePoint][1].load(), 1u);
  EXPECT_EQ(PROFILE_COUNTS[kProfileSurfacePoint][2].load(), 1u);
  EXPECT_EQ(PROFILE_COUNTS[kProfileSurfaceDerivatives][0].load(), 1u);
  EXPECT_EQ(PROFILE_COUNTS[kProfileSurfaceDerivatives][2].load(), 1u);
  // Classifying fills the analytic cell.
  EXPECT_TRUE(other.analytic.filled());
  // The counters are global, so they are cleared again to keep these evaluations out of later
  // tests.
  test_hooks::reset_profile_tables();
}

}  // namespace
}  // namespace tessora::geometry

namespace tessora::geometry {
namespace {

TEST(LazyCell, FillsOnceKeepsTheFirstValueAndRefusesToConsultItself) {
  LazyCell<int> cell;
  EXPECT_FALSE(cell.filled());
  int calls = 0;
  // A second run of the callback would return 20, so the 10 shows that the stored value was used.
  // The later set(99) is ignored for the same reason: a filled cell does not change.
  EXPECT_EQ(cell.get_or_fill([&] { return ++calls * 10; }), 10);
  EXPECT_EQ(cell.get_or_fill([&] { return ++calls * 10; }), 10);
  EXPECT_EQ(calls, 1);
  cell.set(99);
  EXPECT_EQ(*cell.get(), 10);

  LazyCell<int> recursive;
  // The inner call asks the cell for a value while it is still being filled, which throws instead
  // of waiting on itself. The failed fill leaves the cell empty and usable, as the next two checks
  // show.
  EXPECT_THROW(recursive.get_or_fill([&] { return recursive.get_or_fill([] { return 1; }); }), std::logic_error);
  EXPECT_FALSE(recursive.filled());
  EXPECT_EQ(recursive.get_or_fill([] { return 2; }), 2);
}

// Building and validating a surface must not trigger recognition or any of the projection grids;
// those are left until something asks for them.
TEST(NurbsSurfaceData, NewSurfaceHasEveryCellEmpty) {
  auto s = NurbsSurface::create(1, 1, {0, 0, 1, 1}, {0, 0, 1, 1},
                                {{{0, 0, 0, 1}, {0, 1, 0, 1}}, {{1, 0, 0, 1}, {1, 1, 0, 1}}});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->analytic.filled());
  EXPECT_FALSE(s->affine_sphere.filled());
  EXPECT_FALSE(s->closed_directions.filled());
  EXPECT_FALSE(s->projection_grid.filled());
  EXPECT_FALSE(s->projection_dense_grid.filled());
  EXPECT_FALSE(s->projection_ring_grid.filled());
  EXPECT_FALSE(s->projection_cells.filled());
  // Consulted once, the form is kept: this patch is a plane.
  ASSERT_NE(s->analytic_form(), nullptr);
  EXPECT_EQ(s->analytic_form()->kind(), AnalyticKind::Plane);
  EXPECT_TRUE(s->analytic.filled());
}

}  // namespace
}  // namespace tessora::geometry
