// B-spline basis functions of one knot span: the values and the table of their derivatives.
// Degrees and orders up to 7 run on fixed arrays without allocating; these are the innermost
// loops of every evaluation.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tessora::geometry {

inline constexpr std::size_t kMaxFixedDegree = 7;
using BasisRow = std::array<double, kMaxFixedDegree + 1>;
using BasisTable = std::array<BasisRow, kMaxFixedDegree + 1>;

// The degree + 1 non-zero basis values at t on `span` (degree <= 7). A denominator of magnitude
// at most 1e-12 contributes zero.
void basis_values(std::span<const double> knots, std::size_t degree, std::size_t span, double t, BasisRow& out);

// The same values through the loop kernel only; the form above unrolls degrees 1 to 3.
void basis_values_loop(std::span<const double> knots, std::size_t degree, std::size_t span, double t, BasisRow& out);

// The same values for any degree, as a list.
std::vector<double> basis_values_list(std::span<const double> knots, std::size_t degree, std::size_t span, double t);

// Rows 0 .. min(order, degree) of the derivative table into `rows` (degree <= 7, order <= 7;
// `rows` must hold min(order, degree) + 1 rows). Entries beyond those rows and columns are left
// as they were, so callers zero-fill first. Kernels specialised by degree and order run while
// VOREL_BASIS_DERIVATIVE_COUNT_FIXED is on; otherwise the any-order kernel of the degree.
void basis_derivatives(std::span<const double> knots, std::size_t degree, std::size_t span, double t,
                       std::size_t order, std::span<BasisRow> rows);

// The derivative table for any degree and order: order + 1 rows of degree + 1 values, rows above
// the degree zero.
std::vector<std::vector<double>> basis_functions(std::span<const double> knots, std::size_t degree,
                                                 std::size_t span, double t, std::size_t order);

// Hands rows 0 .. order of a fixed table out as lists cut to degree + 1 values (both <= 7).
std::vector<std::vector<double>> basis_rows_as_lists(const BasisTable& table, std::size_t degree, std::size_t order);

// The binomial coefficient in doubles, a running product over min(m, n - m) factors.
constexpr double binomial_product(std::size_t n, std::size_t m) {
  if (m > n) return 0.0;
  const std::size_t k = std::min(m, n - m);
  double c = 1.0;
  for (std::size_t i = 1; i <= k; ++i) c = c * static_cast<double>(n - k + i) / static_cast<double>(i);
  return c;
}

// The same products up to the fixed degree, taken once: rational derivatives ask for them in
// every evaluation.
inline constexpr auto kBinomials = [] {
  std::array<std::array<double, kMaxFixedDegree + 1>, kMaxFixedDegree + 1> table{};
  for (std::size_t n = 0; n <= kMaxFixedDegree; ++n) {
    for (std::size_t m = 0; m <= n; ++m) table[n][m] = binomial_product(n, m);
  }
  return table;
}();

inline double binomial(std::size_t n, std::size_t m) {
  return n <= kMaxFixedDegree && m <= n ? kBinomials[n][m] : binomial_product(n, m);
}

}  // namespace tessora::geometry
