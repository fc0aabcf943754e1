/*
 * Interpolates curves through lists of points and checks that each curve meets its points, that
 * bad input gives a fixed error text, and that the solving mode picked by an environment variable
 * does not change a single bit of the result. Small cases pin exact knots and control points. The
 * random test takes the curve built with the variable unset as its reference and holds the other
 * modes to it. The last test hands made-up result pairs straight to the comparison step to provoke
 * mismatches. Every test puts the variable in a ScopedEnv before it interpolates, so the
 * surrounding environment does not choose the mode.
 */
#include "geometry/interpolate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>

#include "geometry/kernel_error.hpp"
#include "scoped_env.hpp"
#include "vec_checks.hpp"

namespace tessora::geometry {
namespace {

using testing::expect_vec_near;
using testing::ScopedEnv;

// Compares bit patterns, which is stricter than ==: 0.0 and -0.0 differ here, while two NaNs with
// the same bits match. The size assertions come first because the loops index both curves by the
// sizes of a; a failed one returns from this helper only, not from the calling test.
void expect_identical(const NurbsCurve& a, const NurbsCurve& b) {
  ASSERT_EQ(a.degree, b.degree);
  ASSERT_EQ(a.knots.size(), b.knots.size());
  ASSERT_EQ(a.control_points.size(), b.control_points.size());
  for (std::size_t i = 0; i < a.knots.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.knots[i]), std::bit_cast<std::uint64_t>(b.knots[i]));
  }
  for (std::size_t i = 0; i < a.control_points.size(); ++i) {
    const Vec4& p = a.control_points[i];
    const Vec4& q = b.control_points[i];
    for (auto [x, y] : {std::pair{p.x, q.x}, {p.y, q.y}, {p.z, q.z}, {p.w, q.w}}) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y)) << i;
    }
  }
}

TEST(InterpolateCurve, TwoPointsGiveTheirSegment) {
  ScopedEnv env{{"VOREL_INTERPOLANT_AXIS_REUSE", nullptr}};
  // Degree 3 needs four points, so with two it drops to 1, and each end parameter then stands
  // degree + 1 = 2 times in the knots.
  auto c = interpolate_curve({{1, 2, 3}, {4, 5, 6}}, 3, {0.5, 2});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->degree, 1u);
  EXPECT_EQ(c->knots, (std::vector<double>{0.5, 0.5, 2, 2}));
  EXPECT_EQ(c->control_points, (std::vector<Vec4>{{1, 2, 3, 1}, {4, 5, 6, 1}}));
}

TEST(InterpolateCurve, ThreePointsQuadratic) {
  ScopedEnv env{{"VOREL_INTERPOLANT_AXIS_REUSE", nullptr}};
  const std::vector<Vec3> points = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
  auto c = interpolate_curve(points, 2, {0, 0.5, 1});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->knots, (std::vector<double>{0, 0, 0, 1, 1, 1}));
  // At t = 0.5 a quadratic weighs its control points 1/4, 1/2, 1/4. Solving 0.25 * (0,0,0) + 0.5 *
  // P + 0.25 * (2,0,0) = (1,1,0) gives P = (1,2,0).
  expect_vec_near(c->control_points[1].xyz(), {1, 2, 0}, 1e-15);
  for (std::size_t i = 0; i < 3; ++i) expect_vec_near(*c->point_at(0.5 * static_cast<double>(i)), points[i], 1e-15);
}

TEST(InterpolateCurve, RefusesBadInput) {
  ScopedEnv env{{"VOREL_INTERPOLANT_AXIS_REUSE", nullptr}};
  const std::vector<Vec3> four = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  struct Case {
    std::vector<Vec3> points;
    std::size_t degree;
    std::vector<double> parameters;
    std::string error;
  };
  // The texts show which stage refuses. NaN fails the increasing test because every ordered
  // comparison with it is false, whereas -INFINITY does increase to 1 and is caught only by the
  // knot check. A NaN coordinate passes both and surfaces in the finished control points.
  const std::vector<Case> cases = {
      {four, 3, {0, 0.5, 0.5, 1}, "interpolate_curve: parameters must be strictly increasing"},
      {four, 3, {0, 0.5, NAN, 1}, "interpolate_curve: parameters must be strictly increasing"},
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 2, {0, 1}, "interpolate_curve: points and parameters must have matching length >= 2"},
      {{{0, 0, 0}}, 2, {0}, "interpolate_curve: points and parameters must have matching length >= 2"},
      {{}, 2, {}, "interpolate_curve: points and parameters must have matching length >= 2"},
      {four, 0, {0, 1, 2, 3}, "KnotVector: degree must be >= 1"},
      {four, 3, {-INFINITY, 1, 2, 3}, "KnotVector: knots must be finite"},
      {{{0, 0, 0}, {NAN, 0, 0}, {2, 0, 0}}, 2, {0, 1, 2}, "NurbsCurve: control points must be finite with positive weights"},
  };
  for (const Case& c : cases) {
    auto got = interpolate_curve(c.points, c.degree, c.parameters);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// Random points at random increasing parameters, degrees 1 to 9: the curve passes through every
// point at its parameter, and the separate, shared and checking modes give the same bits.
TEST(InterpolateCurve, PassesThroughItsPointsInEveryMode) {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> coordinate(-50.0, 50.0), gap(0.01, 3.0);
  for (int trial = 0; trial < 60; ++trial) {
    // Gives 2 to 41 points and degrees 1 to 9, so the degree can exceed n - 1 and the reduction to
    // n - 1 is covered as well.
    const std::size_t n = 2 + static_cast<std::size_t>(rng() % 40);
    const std::size_t degree = 1 + static_cast<std::size_t>(rng() % 9);
    std::vector<Vec3> points(n);
    std::vector<double> parameters(n);
    double t = coordinate(rng);
    for (std::size_t i = 0; i < n; ++i) {
      points[i] = {coordinate(rng), coordinate(rng), coordinate(rng)};
      parameters[i] = t;
      // The gap is at least 0.01, which keeps the parameters strictly increasing as
      // interpolate_curve requires.
      t += gap(rng);
    }
    std::optional<NurbsCurve> reference;
    // The null mode must stay first, since its curve becomes the reference for the others. The
    // cast gives all list elements the type const char*; a bare nullptr would stop the list's type
    // from being deduced.
    for (const char* mode : {static_cast<const char*>(nullptr), "1", "on", "check", "yes"}) {
      ScopedEnv env{{"VOREL_INTERPOLANT_AXIS_REUSE", mode}};
      ::testing::internal::CaptureStderr();
      auto c = interpolate_curve(points, degree, parameters);
      // Capturing ends before the first assertion, so a failure cannot leave stderr redirected.
      const std::string err = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(c) << c.error().message();
      EXPECT_EQ(c->degree, std::min(degree, n - 1));
      if (mode && std::string(mode) == "check") {
        EXPECT_EQ(err, "VOREL_INTERPOLANT_AXIS_CENSUS stations=" + std::to_string(n) + " matched=true\n");
      } else {
        EXPECT_EQ(err, "");
      }
      if (!reference) {
        reference = *c;
        double scale = 1;
        // The tolerance grows with the largest coordinate but never drops below 1e-9: coordinates
        // up to 50 allow 5e-8.
        for (const Vec3& p : points) scale = std::max({scale, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        for (std::size_t i = 0; i < n; ++i) expect_vec_near(*c->point_at(parameters[i]), points[i], 1e-9 * scale);
      } else {
        expect_identical(*c, *reference);
      }
    }
  }
}

TEST(InterpolateCurve, CheckingModeCensusAndFailures) {
  const std::vector<Vec3> five = {{0, 0, 0}, {1, 2, 0}, {2, 0, 1}, {3, 1, 0}, {4, 0, 0}};
  {
    ScopedEnv env{{"VOREL_INTERPOLANT_AXIS_REUSE", "check"}};
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(interpolate_curve(five, 3, {0, 1, 2, 3, 4}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VOREL_INTERPOLANT_AXIS_CENSUS stations=5 matched=true\n");
    // Both ways failing alike is a match too.
    ::testing::internal::CaptureStderr();
    // The repeated parameter 1 is refused, yet the census still counts all five stations.
    EXPECT_FALSE(interpolate_curve(five, 3, {0, 1, 1, 3, 4}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VOREL_INTERPOLANT_AXIS_CENSUS stations=5 matched=true\n");
  }

  // A difference is written out and thrown, never passed on as a result.
  ScopedEnv env{{"VOREL_INTERPOLANT_AXIS_REUSE", nullptr}};
  const NurbsCurve a = *interpolate_curve(five, 3, {0, 1, 2, 3, 4});
  NurbsCurve moved = a;
  // Moves one coordinate to the next representable double, the smallest change the comparison has
  // to notice.
  moved.control_points[2].x = std::nextafter(moved.control_points[2].x, 100.0);
  const Error failure = kernel_error("solve_dense: singular matrix");
  struct Case {
    Result<NurbsCurve> separate;
    Result<NurbsCurve> shared;
    std::string starts;
  };
  // The rows cover two curves that differ, a failure on either side alone, and two failures with
  // different texts. In the last, the separate result is printed as left and the shared one as
  // right.
  const std::vector<Case> cases = {
      {a, moved, "shared interpolant elimination moved a coefficient\n  separate: NurbsCurve { degree: 3"},
      {a, failure, "shared interpolant elimination changed the result\n  separate: NurbsCurve {"},
      {failure, a, "shared interpolant elimination changed the result\n  separate: error \"solve_dense"},
      {failure, kernel_error("solve_dense: other"),
       "assertion `left == right` failed\n  left: \"solve_dense: singular matrix\"\n right: \"solve_dense: other\""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // Stays empty if nothing is thrown, and the prefix check below then fails because no expected
    // prefix is empty.
    std::string thrown;
    try {
      (void)detail::check_interpolants(c.separate, c.shared, 5);
    } catch (const std::logic_error& e) {
      thrown = e.what();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the long curve dump after it unchecked.
    EXPECT_EQ(thrown.rfind(c.starts, 0), 0u) << thrown;
    EXPECT_EQ(err, thrown + "\n");
  }
}

}  // namespace
}  // namespace tessora::geometry
