/*
 * Checks the B-spline basis functions and their derivatives by computing the same rows along
 * separate routes and comparing them, and by testing values worked out by hand. Two small helpers
 * bring the fixed kernels' table and the general path's allocated rows into one shape, a list per
 * derivative order with one entry per basis function. The caller passes the knot span along with
 * the parameter, so a test either finds it first or names it by hand. Tests that loop over "1" and
 * "0" set an environment switch for the length of one pass and expect the same results under both
 * settings.
 */
#include "geometry/basis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "geometry/knots.hpp"
#include "random_nurbs.hpp"
#include "scoped_env.hpp"

namespace tessora::geometry {
namespace {

using testing::ScopedEnv;

// Rows 0 .. order through the fixed kernels.
std::vector<std::vector<double>> fixed_rows(const std::vector<double>& knots, std::size_t degree, std::size_t span,
                                            double t, std::size_t order) {
  // The table starts at zero because the kernels write only the entries they compute.
  BasisTable table{};
  basis_derivatives(knots, degree, span, t, order, table);
  return basis_rows_as_lists(table, degree, order);
}

// Rows 0 .. order through the allocated general path (an order above 7 forces it).
std::vector<std::vector<double>> general_rows(const std::vector<double>& knots, std::size_t degree, std::size_t span,
                                              double t, std::size_t order) {
  // Order 8 yields nine rows, and the resize cuts them to the rows asked for. An order above 8
  // would gain empty rows instead.
  auto rows = basis_functions(knots, degree, span, t, 8);
  rows.resize(order + 1);
  return rows;
}

// The tolerance is absolute for small values and relative for large ones: with 1e-12, a wanted
// value of 100 may differ by about 1e-10. The size assertions leave this helper before a short row
// could be indexed past its end.
void expect_rows_near(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& want,
                      double tolerance, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(got[k].size(), want[k].size()) << label;
    for (std::size_t j = 0; j < want[k].size(); ++j) {
      EXPECT_NEAR(got[k][j], want[k][j], tolerance * (1 + std::fabs(want[k][j]))) << label << " row " << k << " col " << j;
    }
  }
}

TEST(Basis, QuadraticBezierAtHalf) {
  const std::vector<double> knots = {0, 0, 0, 1, 1, 1};
  for (const char* fixed : {"1", "0"}) {
    ScopedEnv env{{"VOREL_BASIS_DERIVATIVE_COUNT_FIXED", fixed}};
    // At t = 0.5 the functions are (1-t)^2, 2t(1-t) and t^2. Their first derivatives are -2(1-t),
    // 2-4t and 2t. All these numbers are exact in binary, so plain equality holds, and the third
    // derivative of a quadratic is zero.
    EXPECT_EQ(basis_functions(knots, 2, 2, 0.5, 3),
              (std::vector<std::vector<double>>{{0.25, 0.5, 0.25}, {-1, 0, 1}, {2, -4, 2}, {0, 0, 0}}));
  }
}

TEST(Basis, LinearRowsAboveTheDegreeAreZero) {
  const std::vector<double> knots = {0, 0, 1, 1};
  for (const char* fixed : {"1", "0"}) {
    ScopedEnv env{{"VOREL_BASIS_DERIVATIVE_COUNT_FIXED", fixed}};
    // Both orders exceed degree 1, so the kernel has to fill the surplus rows with zeros.
    for (std::size_t order : {2u, 3u}) {
      auto rows = fixed_rows(knots, 1, 1, 0.25, order);
      EXPECT_EQ(rows[0], (std::vector<double>{0.75, 0.25}));
      EXPECT_EQ(rows[1], (std::vector<double>{-1, 1}));
      for (std::size_t k = 2; k <= order; ++k) EXPECT_EQ(rows[k], (std::vector<double>{0, 0}));
    }
  }
}

TEST(Basis, CubicInteriorSpanSumsToOneAndZero) {
  const std::vector<double> knots = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
  for (std::size_t order : {1u, 2u, 5u, 8u}) {
    // Knots 4 and 5 are 1 and 2, so span 4 holds t = 1.5. The functions sum to one at every
    // parameter, which makes their derivatives sum to zero. Order 8 takes the general path.
    const auto rows = basis_functions(knots, 3, 4, 1.5, order);
    EXPECT_NEAR(std::accumulate(rows[0].begin(), rows[0].end(), 0.0), 1.0, 1e-15);
    EXPECT_NEAR(std::accumulate(rows[1].begin(), rows[1].end(), 0.0), 0.0, 1e-15);
  }
}

TEST(Basis, EveryFixedKernelMatchesTheGeneralPath) {
  // The generator runs on across both switch settings, so each setting meets its own knots. The
  // comparison is between kernel and general path within a setting, not between settings.
  std::mt19937_64 rng(7);
  for (const char* fixed : {"1", "0"}) {
    ScopedEnv env{{"VOREL_BASIS_DERIVATIVE_COUNT_FIXED", fixed}};
    for (std::size_t degree = 1; degree <= 7; ++degree) {
      const std::vector<double> knots = testing::random_knots(rng, degree, 5, -2.0, 3.0);
      std::uniform_real_distribution<double> parameter(-2.0, 3.0);
      for (int sample = 0; sample < 4; ++sample) {
        // The first two samples are the ends of the domain, where the span search has to settle on
        // a span that has length. The other two are random.
        const double t = sample == 0 ? -2.0 : (sample == 1 ? 3.0 : parameter(rng));
        const std::size_t span = find_span(knots, degree, t);
        // One run to order 7 serves every lower order, since a derivative row must not depend on
        // how many rows were requested.
        const auto general = general_rows(knots, degree, span, t, 7);
        for (std::size_t order = 0; order <= 7; ++order) {
          const std::string label = std::string("switch ") + fixed + " degree " + std::to_string(degree) +
                                    " order " + std::to_string(order) + " t " + std::to_string(t);
          std::vector<std::vector<double>> want(general.begin(), general.begin() + static_cast<long>(order + 1));
          expect_rows_near(fixed_rows(knots, degree, span, t, order), want, 1e-12, label);
        }
        BasisRow values{};
        basis_values(knots, degree, span, t, values);
        // Values alone must equal the general path's row 0 bit for bit, while the derivative
        // kernels above are allowed rounding differences.
        EXPECT_EQ(std::vector<double>(values.begin(), values.begin() + static_cast<long>(degree + 1)), general[0]);
        BasisRow loop_values{};
        basis_values_loop(knots, degree, span, t, loop_values);
        // This compares whole arrays. Both began at zero, so the entries past the degree have to
        // agree too.
        EXPECT_EQ(loop_values, values);
      }
    }
  }
}

TEST(Basis, FixedKernelsLeaveOtherEntriesAlone) {
  const std::vector<double> knots = {0, 0, 0, 0.5, 1, 1, 1};
  BasisTable table;
  // The 9.0 marks entries that must stay untouched. Degree 2 and order 1 cover columns 0 to 2 of
  // rows 0 and 1, so column 3 and row 2 keep the mark.
  for (auto& row : table) row.fill(9.0);
  basis_derivatives(knots, 2, 3, 0.75, 1, table);
  EXPECT_EQ(table[0][3], 9.0);
  EXPECT_EQ(table[1][3], 9.0);
  EXPECT_EQ(table[2][0], 9.0);
}

TEST(Basis, HighDegreeRunsOnAllocatedTables) {
  std::mt19937_64 rng(3);
  const std::vector<double> knots = testing::random_knots(rng, 9, 3, 0.0, 1.0);
  const std::size_t span = find_span(knots, 9, 0.4);
  const auto rows = basis_functions(knots, 9, span, 0.4, 2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(std::accumulate(rows[0].begin(), rows[0].end(), 0.0), 1.0, 1e-14);
  // Derivatives of degree 9 over short spans are large numbers that cancel, so their sum carries
  // more rounding error than the sum of the values.
  EXPECT_NEAR(std::accumulate(rows[1].begin(), rows[1].end(), 0.0), 0.0, 1e-10);
  const auto values = basis_values_list(knots, 9, span, 0.4);
  for (std::size_t j = 0; j < values.size(); ++j) EXPECT_NEAR(values[j], rows[0][j], 1e-15);
}

TEST(Basis, ZeroLengthSpanGivesZeros) {
  const std::vector<double> knots = {0, 0, 0.5, 0.5, 1, 1};
  BasisRow values{};
  // Knots 2 and 3 are both 0.5, so the span has no length and its divisions would be 0/0. Such
  // terms count as zero.
  basis_values(knots, 1, 2, 0.5, values);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[1], 0.0);
}

// A span 1e-13 or one ulp wide, as files rounded by other systems hold them, is a span like any
// other: its values sum to one and its first derivatives to zero, through the fixed kernels and
// the general path alike. A guard that took such a knot difference for zero gave zeros there,
// and every point of a surface in that span failed with a zero weight.
TEST(Basis, ShortSpansAreSpansLikeAnyOther) {
  // The second width is the gap between 0.5 and the next double. Half of it added to 0.5 rounds
  // back to 0.5, so t then falls on the span's left knot.
  for (const double width : {1e-13, 0x1p-53}) {
    for (std::size_t degree = 1; degree <= 4; ++degree) {
      std::vector<double> knots(degree + 1, 0.0);
      knots.push_back(0.5);
      knots.push_back(0.5 + width);
      knots.insert(knots.end(), degree + 1, 1.0);
      // After degree + 1 zeros, index degree + 1 is the knot 0.5, where the short span begins.
      const std::size_t span = degree + 1;
      const double t = 0.5 + width / 2;
      const std::string label = "degree " + std::to_string(degree) + " width " + std::to_string(width);
      for (const auto& rows : {fixed_rows(knots, degree, span, t, 1), general_rows(knots, degree, span, t, 1)}) {
        EXPECT_NEAR(std::accumulate(rows[0].begin(), rows[0].end(), 0.0), 1.0, 1e-12) << label;
        for (const double value : rows[0]) EXPECT_GE(value, -1e-12) << label;
        // Derivatives grow as one over the width: at degree 1 and width 1e-13 they are about -1e13
        // and 1e13. The sum of their sizes therefore sets the scale for how closely they must
        // cancel.
        const double slope = std::accumulate(rows[1].begin(), rows[1].end(), 0.0, [](double a, double b) {
          return a + std::fabs(b);
        });
        EXPECT_NEAR(std::accumulate(rows[1].begin(), rows[1].end(), 0.0), 0.0, 1e-9 * slope) << label;
      }
      const auto values = basis_values_list(knots, degree, span, t);
      EXPECT_NEAR(std::accumulate(values.begin(), values.end(), 0.0), 1.0, 1e-12) << label;
    }
  }
}

TEST(Binomial, SmallValues) {
  // Both sides of the table's edge, and m past n.
  for (const auto& [n, m, expected] : std::vector<std::tuple<std::size_t, std::size_t, double>>{
           {0, 0, 1}, {4, 2, 6}, {7, 3, 35}, {7, 7, 1}, {8, 3, 56}, {10, 5, 252}, {3, 5, 0}, {9, 10, 0}}) {
    // Doubles hold these integers exactly, so no tolerance is needed.
    EXPECT_EQ(binomial(n, m), expected) << n << " " << m;
  }
}

}  // namespace
}  // namespace tessora::geometry
