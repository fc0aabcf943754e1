/*
 * Computes the B-spline basis functions that are non-zero on one knot span, with or without their
 * derivatives. Two templated kernels do the arithmetic; the functions after them choose an
 * instance by degree, by order and by a switch, and supply the scratch memory, which is
 * eight-entry stack arrays up to degree 7 and vectors above. The caller finds the span first: the
 * kernels read the knots from span + 1 - degree to span + degree and check no bounds.
 */
#include "geometry/basis.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "geometry/switches.hpp"

namespace tessora::geometry {
namespace {

using std::ptrdiff_t;

// The Cox–de Boor value recurrence. Only a knot difference of exactly zero (repeated knots) gives
// a zero term: a span 1e-13 wide, as files rounded elsewhere hold, is a span like any other. PC > 0 fixes the degree at compile time so the loops unroll;
// PC = 0 takes it at run time. `left`, `right` and `n` hold at least degree + 1 entries.
template <int PC>
inline void value_kernel(const double* U, std::size_t p_rt, std::size_t s, double t, double* left, double* right,
                         double* n) {
  const std::size_t p = PC > 0 ? static_cast<std::size_t>(PC) : p_rt;
  n[0] = 1.0;
  for (std::size_t j = 1; j <= p; ++j) {
    left[j] = t - U[s + 1 - j];
    right[j] = U[s + j] - t;
    // saved carries the part of each lower-degree value that belongs to the next entry, so n is
    // raised one degree in place. For knots 0,0,0,1,1,1 and t = 0.25, n goes from (1) to (0.75,
    // 0.25) to (0.5625, 0.375, 0.0625).
    double saved = 0.0;
    for (std::size_t r = 0; r < j; ++r) {
      // t cancels out of this sum: it is the knot difference U[s + r + 1] - U[s + 1 - j + r].
      const double d = right[r + 1] + left[j - r];
      const double q = d == 0.0 ? 0.0 : n[r] / d;
      n[r] = saved + right[r + 1] * q;
      saved = left[j - r] * q;
    }
    n[j] = saved;
  }
}

// The derivative table (triangle of values and knot differences, then the derivative recurrence
// and scaling). NC >= 0 fixes the order class at compile time, NC < 0 is the any-order kernel.
// `tri` is a (degree + 1)-square table with row stride `stride`; `a0`, `a1` hold degree + 1.
template <int PC, int NC, class Rows>
inline void derivative_kernel(const double* U, std::size_t p_rt, std::size_t s, double t, std::size_t n_rt,
                              Rows& rows, double* tri, std::size_t stride, double* left, double* right, double* a0,
                              double* a1) {
  const std::size_t p = PC > 0 ? static_cast<std::size_t>(PC) : p_rt;
  const std::size_t du = NC >= 0 ? std::min(static_cast<std::size_t>(NC), p) : std::min(n_rt, p);
  // One square table serves two purposes: column j, down to the diagonal, holds the values of
  // degree j, and row j, left of the diagonal, holds the knot differences that divided them. The
  // derivative loops below read both.
  auto T = [tri, stride](std::size_t i, std::size_t j) -> double& { return tri[i * stride + j]; };

  T(0, 0) = 1.0;
  for (std::size_t j = 1; j <= p; ++j) {
    left[j] = t - U[s + 1 - j];
    right[j] = U[s + j] - t;
    double saved = 0.0;
    for (std::size_t r = 0; r < j; ++r) {
      T(j, r) = right[r + 1] + left[j - r];
      const double q = T(j, r) == 0.0 ? 0.0 : T(r, j - 1) / T(j, r);
      T(r, j) = saved + right[r + 1] * q;
      saved = left[j - r] * q;
    }
    T(j, j) = saved;
  }
  for (std::size_t j = 0; j <= p; ++j) rows[0][j] = T(j, p);
  if (du == 0) return;

  const auto ip = static_cast<ptrdiff_t>(p);
  // Each basis function r is differentiated by itself. prev and cur hold the coefficients of
  // orders k - 1 and k that combine the values of degree p - k, and they trade places after each
  // order.
  for (ptrdiff_t r = 0; r <= ip; ++r) {
    double* prev = a0;
    double* cur = a1;
    prev[0] = 1.0;
    for (ptrdiff_t k = 1; k <= static_cast<ptrdiff_t>(du); ++k) {
      double d = 0.0;
      const ptrdiff_t rk = r - k;
      const ptrdiff_t pk = ip - k;
      if (r >= k) {
        // These divisions have no zero test and rely on a non-empty span: each stored difference
        // reaches at least from U[s] to U[s + 1], so it is positive when U[s] < U[s + 1].
        cur[0] = prev[0] / T(pk + 1, rk);
        d = cur[0] * T(rk, pk);
      }
      // j1 and j2 keep rk + j within the functions of degree pk that exist on this span. For p =
      // 2, k = 2, r = 0 they are 2 and 1, so the loop is empty and only the cur[k] term below
      // contributes.
      const ptrdiff_t j1 = rk >= -1 ? 1 : -rk;
      const ptrdiff_t j2 = (r - 1 <= pk) ? k - 1 : ip - r;
      for (ptrdiff_t j = j1; j <= j2; ++j) {
        cur[j] = (prev[j] - prev[j - 1]) / T(pk + 1, rk + j);
        d += cur[j] * T(rk + j, pk);
      }
      if (r <= pk) {
        cur[k] = -prev[k - 1] / T(pk + 1, r);
        d += cur[k] * T(r, pk);
      }
      rows[k][r] = d;
      std::swap(prev, cur);
    }
  }
  // The recurrence leaves out the factor p!/(p - k)!, which is applied here row by row. Degree 3
  // scales rows 1, 2 and 3 by 3, 6 and 6.
  double factor = static_cast<double>(p);
  for (std::size_t k = 1; k <= du; ++k) {
    for (std::size_t j = 0; j <= p; ++j) rows[k][j] *= factor;
    factor *= static_cast<double>(p - k);
  }
}

template <int PC, int NC>
void fixed_derivatives(const double* U, std::size_t p, std::size_t s, double t, std::size_t n, BasisRow* rows) {
  // Eight entries a side are enough for degree 7, the highest that may come this way.
  double tri[8 * 8];
  double left[8], right[8], a0[8], a1[8];
  derivative_kernel<PC, NC>(U, p, s, t, n, rows, tri, 8, left, right, a0, a1);
}

template <int PC>
void fixed_values_row(const double* U, std::size_t p, std::size_t s, double t, BasisRow* rows) {
  double left[8], right[8];
  value_kernel<PC>(U, p, s, t, left, right, rows[0].data());
}

template <int PC>
void dispatch_order(const double* U, std::size_t p, std::size_t s, double t, std::size_t n, BasisRow* rows) {
  // Orders above 2, or the switch being off, go to the any-order kernel, which takes n at run
  // time.
  const bool by_order = n <= 2 && switch_on(Switch::BasisDerivativeCountFixed);
  if (!by_order) return fixed_derivatives<PC, -1>(U, p, s, t, n, rows);
  switch (n) {
    case 0: return fixed_values_row<PC>(U, p, s, t, rows);
    case 1: return fixed_derivatives<PC, 1>(U, p, s, t, n, rows);
    default:
      // Degree 1 has no second-order kernel: its first-order one leaves row 2 alone.
      if constexpr (PC == 1) return fixed_derivatives<1, 1>(U, p, s, t, n, rows);
      return fixed_derivatives<PC, 2>(U, p, s, t, n, rows);
  }
}

}  // namespace

void basis_values(std::span<const double> knots, std::size_t degree, std::size_t span, double t, BasisRow& out) {
  double left[8], right[8];
  const double* U = knots.data();
  switch (degree) {
    // The single function of degree 0 is 1 over the whole span, so no knot is read.
    case 0: out[0] = 1.0; return;
    case 1: return value_kernel<1>(U, 1, span, t, left, right, out.data());
    case 2: return value_kernel<2>(U, 2, span, t, left, right, out.data());
    case 3: return value_kernel<3>(U, 3, span, t, left, right, out.data());
    // Degrees 4 to 7 take the run-time loop. A higher degree would overrun left, right and out, so
    // the caller must keep to 7.
    default: return value_kernel<0>(U, degree, span, t, left, right, out.data());
  }
}

void basis_values_loop(std::span<const double> knots, std::size_t degree, std::size_t span, double t, BasisRow& out) {
  double left[8], right[8];
  value_kernel<0>(knots.data(), degree, span, t, left, right, out.data());
}

std::vector<double> basis_values_list(std::span<const double> knots, std::size_t degree, std::size_t span, double t) {
  // The fixed row is cut to degree + 1 entries, so the list has the same length on both paths.
  if (degree <= kMaxFixedDegree) {
    BasisRow row{};
    basis_values(knots, degree, span, t, row);
    return std::vector<double>(row.begin(), row.begin() + static_cast<ptrdiff_t>(degree + 1));
  }
  std::vector<double> left(degree + 1), right(degree + 1), values(degree + 1);
  value_kernel<0>(knots.data(), degree, span, t, left.data(), right.data(), values.data());
  return values;
}

void basis_derivatives(std::span<const double> knots, std::size_t degree, std::size_t span, double t,
                       std::size_t order, std::span<BasisRow> rows) {
  const double* U = knots.data();
  BasisRow* r = rows.data();
  switch (degree) {
    // Only row 0 is written here, whatever the order; the higher rows keep what the caller put in
    // them.
    case 0: r[0][0] = 1.0; return;
    case 1: return dispatch_order<1>(U, 1, span, t, order, r);
    case 2: return dispatch_order<2>(U, 2, span, t, order, r);
    case 3: return dispatch_order<3>(U, 3, span, t, order, r);
    case 4: return dispatch_order<4>(U, 4, span, t, order, r);
    case 5: return dispatch_order<5>(U, 5, span, t, order, r);
    default: return dispatch_order<0>(U, degree, span, t, order, r);  // 6 and 7 share one loop kernel
  }
}

std::vector<std::vector<double>> basis_rows_as_lists(const BasisTable& table, std::size_t degree, std::size_t order) {
  std::vector<std::vector<double>> out;
  out.reserve(order + 1);
  for (std::size_t k = 0; k <= order; ++k) {
    out.emplace_back(table[k].begin(), table[k].begin() + static_cast<ptrdiff_t>(degree + 1));
  }
  return out;
}

std::vector<std::vector<double>> basis_functions(std::span<const double> knots, std::size_t degree,
                                                 std::size_t span, double t, std::size_t order) {
  if (order <= kMaxFixedDegree && degree <= kMaxFixedDegree) {
    // The zero fill matters, because the kernel stops at row min(order, degree). With degree 2 and
    // order 4, rows 3 and 4 are zero only because of it.
    BasisTable table{};
    basis_derivatives(knots, degree, span, t, order, table);
    return basis_rows_as_lists(table, degree, order);
  }
  const std::size_t size = degree + 1;
  // A high order alone also leads here: degree 3 with order 9 gives ten rows, of which rows 4 to 9
  // keep these zeros.
  std::vector<std::vector<double>> rows(order + 1, std::vector<double>(size, 0.0));
  std::vector<double> tri(size * size), left(size), right(size), a0(size), a1(size);
  derivative_kernel<0, -1>(knots.data(), degree, span, t, order, rows, tri.data(), size, left.data(), right.data(),
                           a0.data(), a1.data());
  return rows;
}

}  // namespace tessora::geometry
