#include "geometry/knots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scoped_env.hpp"

namespace tessora::geometry {
namespace {

using testing::ScopedEnv;

struct KnotCase {
  std::vector<double> knots;
  std::size_t degree;
  const char* message;  // null: valid
};

TEST(ValidateKnots, RulesAndTextsInOrder) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const KnotCase cases[] = {
      {{0, 0, 1, 1}, 0, "KnotVector: degree must be >= 1"},
      {{}, 0, "KnotVector: degree must be >= 1"},
      {{0, 0, 0, 0, 1, 1, 1}, 3, "KnotVector: need at least 8 knots for degree 3, got 7"},
      {{0, 0, 0, 1, 1}, 2, "KnotVector: need at least 6 knots for degree 2, got 5"},
      {{0, 0, NAN, 1}, 1, "KnotVector: knots must be finite"},
      {{0, 0, 2, 1, inf, inf}, 1, "KnotVector: knots must be finite"},
      {{0, 0, 0.5, 0.4999999995, 1, 1}, 1, nullptr},
      {{0, 0, 0.5, 0.4999, 1, 1}, 1, "KnotVector: knots must be non-decreasing"},
      {{0, 0, 1e-10, 1, 1, 1}, 2, nullptr},
      {{0, 0.1, 0.1, 1, 1, 1}, 2, "KnotVector: expected clamped start"},
      {{0, 0, 0, 0.9, 0.9, 1}, 2, "KnotVector: expected clamped end"},
      // Both ends unclamped: the lower k decides, the start first at equal k.
      {{0, 0.1, 0.2, 0.8, 0.9, 1}, 2, "KnotVector: expected clamped start"},
      {{0, 0, 0.2, 0.8, 0.9, 1}, 2, "KnotVector: expected clamped end"},
      {{0, 0, 0, 0, 1, 1, 1}, 2, nullptr},
      {{0, 0, 5e-10, 5e-10}, 1, "KnotVector: degenerate parameter range"},
      {{2, 2, 5, 5}, 1, nullptr},
  };
  ScopedEnv env{{"VOREL_DEBUG_KNOTS", nullptr}};
  for (const auto& c : cases) {
    const Status status = validate_knots(c.knots, c.degree);
    if (c.message == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status) << c.message;
      EXPECT_EQ(status.error().message(), c.message);
    }
  }
}

TEST(ValidateKnots, DebugReportOnlyForOrderClampAndRangeFailures) {
  ScopedEnv env{{"VOREL_DEBUG_KNOTS", "0"}};
  ::testing::internal::CaptureStderr();
  const Status status = validate_knots(std::vector<double>{0, 0, 0.5, 0.25, 1, 1}, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string detail =
      "KnotVector: knots must be non-decreasing [degree=1 count=6 worst_descent=2.500000e-1 at index 2 "
      "knots=[0.0, 0.0, 0.5, 0.25, 1.0, 1.0]]";
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), detail);
  ASSERT_EQ(err.rfind("KNOT-REJECT " + detail + "\n", 0), 0u) << err;
  EXPECT_GT(err.size(), detail.size() + 14);  // a backtrace follows
  EXPECT_EQ(err.back(), '\n');

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(validate_knots(std::vector<double>{0, 1}, 0).error().message(), "KnotVector: degree must be >= 1");
  EXPECT_EQ(validate_knots(std::vector<double>{0, 1}, 1).error().message(),
            "KnotVector: need at least 4 knots for degree 1, got 2");
  EXPECT_EQ(validate_knots(std::vector<double>{0, 0, NAN, 1}, 1).error().message(), "KnotVector: knots must be finite");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A non-decreasing list reports its largest (non-positive) step and the first index reaching it.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(validate_knots(std::vector<double>{0, 0, 0, 0, 0, 0}, 2).error().message(),
            "KnotVector: degenerate parameter range [degree=2 count=6 worst_descent=0.000000e0 at index 0 "
            "knots=[0.0, 0.0, 0.0, 0.0, 0.0, 0.0]]");
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

TEST(FindSpan, EndsInteriorKnotsAndNaN) {
  const std::vector<double> knots = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
  const std::pair<double, std::size_t> cases[] = {
      {0, 2}, {-3, 2}, {0.25, 2}, {0.5, 4}, {0.75, 4}, {1, 4}, {7, 4}, {NAN, 3},
  };
  for (const auto& [t, span] : cases) EXPECT_EQ(find_span(knots, 2, t), span) << t;
  // Empty spans at the start are skipped.
  EXPECT_EQ(find_span(std::vector<double>{0, 0, 0, 0, 1, 1}, 1, 0), 3u);
}

TEST(FindSpan, KnotsThatDipByAHairNeitherCrashNorLoop) {
  // Passes validation (every dip is within 1e-9) yet the domain is reversed: knots[p] > knots[m-1-p].
  const std::vector<double> knots = {0, 0.9e-9, 0.9e-9, 0.5e-9, 0.5e-9, 1.2e-9};
  ASSERT_TRUE(validate_knots(knots, 1));
  for (double t : {-1.0, 0.0, 0.5e-9, 0.7e-9, 0.9e-9, 1.0, double(NAN)}) {
    const std::size_t span = find_span(knots, 1, t);
    EXPECT_GE(span, 1u);
    EXPECT_LE(span, 3u);
  }
}

TEST(ClampParameter, ReversedIntervalAndNaN) {
  EXPECT_EQ(clamp_parameter(-1, 0, 1), 0);
  EXPECT_EQ(clamp_parameter(2, 0, 1), 1);
  EXPECT_EQ(clamp_parameter(0.5, 0, 1), 0.5);
  EXPECT_TRUE(std::isnan(clamp_parameter(NAN, 0, 1)));
  // lo > hi: some end of the interval, never a crash.
  for (double t : {-1.0, 0.5, 2.0}) {
    const double c = clamp_parameter(t, 1, 0);
    EXPECT_TRUE(c == 0 || c == 1) << t;
  }
  EXPECT_TRUE(std::isnan(clamp_parameter(NAN, 1, 0)));
}

TEST(InteriorBreakpoints, DistinctInteriorValues) {
  EXPECT_EQ(interior_breakpoints({0, 0, 0.3, 0.3 + 5e-13, 0.7, 1, 1}, 1), (std::vector<double>{0.3, 0.7}));
  EXPECT_EQ(interior_breakpoints({0, 0, 5e-13, 1, 1}, 1), (std::vector<double>{}));
}

TEST(KnotVectorType, CreateAndQueries) {
  auto bad = KnotVector::create({0, 1}, 1);
  ASSERT_FALSE(bad);
  auto kv = KnotVector::create({2, 2, 3, 5, 5}, 1);
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->domain(), (std::pair<double, double>{2, 5}));
  EXPECT_EQ(kv->clamp(9), 5);
  EXPECT_EQ(kv->find_span(3), 2u);
  EXPECT_EQ(kv->basis_values(2, 4), (std::vector<double>{0.5, 0.5}));
}

// Creases: interior runs that stand as often as the degree, knots within 1e-9 of a run's first
// counted in it, runs at the ends none; the crease near a parameter is found from either side
// within its reach, and the nearer of two.
TEST(Creases, RunsAsOftenAsTheDegreeAndTheOneNearAParameter) {
  const std::vector<double> knots = {0, 0, 0, 0.2, 0.4, 0.4, 0.6, 0.6 + 1e-10, 0.8, 1, 1, 1};
  const auto runs = crease_runs(knots, 2);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, 0.4);
  EXPECT_EQ(runs[1].last, 0.6 + 1e-10);
  EXPECT_TRUE(crease_runs(knots, 3).empty());
  EXPECT_EQ(crease_runs(std::vector<double>{0, 0, 0.5, 1, 1}, 1).size(), 1u);  // every inner knot of a polyline
  EXPECT_TRUE(crease_runs(std::vector<double>{0, 0, 0, 1e-10, 1, 1, 1}, 2).empty());  // a run at an end
  EXPECT_EQ(crease_near(knots, 2, 0.4 - 1e-8, 1e-7)->first, 0.4);
  EXPECT_EQ(crease_near(knots, 2, 0.6 + 5e-8, 1e-7)->first, 0.6);
  EXPECT_EQ(crease_near(knots, 2, 0.49, 0.15)->first, 0.4);  // both in reach, 0.4 the nearer
  EXPECT_EQ(crease_near(knots, 2, 0.51, 0.15)->first, 0.6);
  EXPECT_FALSE(crease_near(knots, 2, 0.4 + 2e-7, 1e-7));
  EXPECT_FALSE(crease_near(knots, 2, 0.2, 1e-7));
}

}  // namespace
}  // namespace tessora::geometry
