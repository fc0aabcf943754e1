#include "geometry/linear_solve.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "geometry/kernel_error.hpp"

namespace tessora::geometry {
namespace {

constexpr const char* kBandedShape = "solve_banded: matrix must be square and match RHS";
constexpr const char* kBandedSingular = "solve_banded: singular matrix";
constexpr const char* kDenseShape = "solve_dense: matrix must be square and match RHS";
constexpr const char* kDenseSingular = "solve_dense: singular matrix";

bool vanishing(double pivot) { return std::fabs(pivot) <= 1e-300; }

// min(i + d, n − 1) without overflowing for any d.
std::size_t band_end(std::size_t i, std::size_t d, std::size_t n) { return d >= n - 1 - i ? n - 1 : i + d; }

// Row access on band storage and on dense rows, so both run the same elimination: row(i)[j] is
// entry (i, j) for j within the band. In band storage entry (i, j) sits at 2di + d + j, so a
// row's base never lies before the storage. T is double for elimination, const double for
// reading.
template <class T>
struct BandRows {
  T* values;
  std::size_t d;
  T* row(std::size_t i) const { return values + 2 * d * i + d; }
};

template <class Matrix>
struct DenseRows {
  Matrix* rows;
  auto* row(std::size_t i) const { return (*rows)[i].data(); }
};

// Forward elimination without pivoting inside the band, each row operation applied to every
// right-hand side in turn. False on a pivot of magnitude at most 1e-300.
template <class Rows, std::size_t K>
bool eliminate(const Rows& a, std::size_t n, std::size_t d, const std::array<double*, K>& rhs) {
  for (std::size_t w = 0; w < n; ++w) {
    const double* pivot_row = a.row(w);
    const double pivot = pivot_row[w];
    if (vanishing(pivot)) return false;
    const std::size_t last = band_end(w, d, n);
    for (std::size_t i = w + 1; i <= last; ++i) {
      double* row = a.row(i);
      const double r = row[w] / pivot;
      if (r == 0) continue;  // a NaN ratio is applied
      for (std::size_t k = w; k <= last; ++k) row[k] -= pivot_row[k] * r;
      for (double* b : rhs) b[i] -= r * b[w];
    }
  }
  return true;
}

// x from the eliminated band; false on a diagonal of magnitude at most 1e-300.
template <class Rows>
bool back_substitute(const Rows& a, std::size_t n, std::size_t d, const double* b, double* x) {
  for (std::size_t i = n; i-- > 0;) {
    const double* row = a.row(i);
    double sum = 0.0;
    const std::size_t last = band_end(i, d, n);
    for (std::size_t k = i + 1; k <= last; ++k) sum += row[k] * x[k];
    const double diagonal = row[i];
    if (vanishing(diagonal)) return false;
    x[i] = (b[i] - sum) / diagonal;
  }
  return true;
}

// Trusted when the largest |A·x − b| over each row's band is at most max(largest |b|, 1)·1e-9.
// A NaN residual is never trusted.
template <class Rows>
bool trusted(const Rows& a, std::size_t n, std::size_t d, const std::vector<double>& x, const std::vector<double>& b) {
  double largest_b = 1.0;
  for (double v : b) {
    const double magnitude = std::fabs(v);
    if (magnitude > largest_b) largest_b = magnitude;  // NaN skipped
  }
  const double tolerance = largest_b * 1e-9;
  for (std::size_t m = 0; m < n; ++m) {
    const auto* row = a.row(m);
    double sum = 0.0;
    const std::size_t first = m > d ? m - d : 0;
    const std::size_t last = band_end(m, d, n);
    for (std::size_t k = first; k <= last; ++k) sum += row[k] * x[k];
    if (!(std::fabs(sum - b[m]) <= tolerance)) return false;
  }
  return true;
}

// The dense fallback of a band matrix, refused before the n² copy is made.
Result<std::vector<double>> dense_fallback(const BandMatrix& matrix, std::vector<double> rhs) {
  TESSORA_TRY(dense_size_allowed(matrix.size));
  return solve_dense(matrix.to_dense(), std::move(rhs));
}

}  // namespace

Status dense_size_allowed(std::size_t unknowns) {
  if (unknowns <= kDenseSolveLimit) return {};
  return kernel_error("solve_dense: " + std::to_string(unknowns) + " unknowns exceed the dense solver's limit of " +
                      std::to_string(kDenseSolveLimit));
}

BandMatrix::BandMatrix(std::size_t n, std::size_t d)
    : values(n * (2 * d + 1), 0.0), size(n), half_bandwidth(d) {}

DenseMatrix BandMatrix::to_dense() const {
  DenseMatrix dense(size, std::vector<double>(size, 0.0));
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t first = i > half_bandwidth ? i - half_bandwidth : 0;
    const std::size_t last = band_end(i, half_bandwidth, size);
    for (std::size_t j = first; j <= last; ++j) dense[i][j] = values[index(i, j)];
  }
  return dense;
}

Result<std::vector<double>> BandMatrix::solve(const std::vector<double>& rhs) const {
  const std::size_t n = size;
  const std::size_t d = half_bandwidth;
  if (rhs.empty() || rhs.size() != n) return kernel_error(kBandedShape);
  std::vector<double> work = values;
  std::vector<double> b = rhs;
  const BandRows<double> a{work.data(), d};
  std::vector<double> x(n);
  if (eliminate(a, n, d, std::array<double*, 1>{b.data()}) && back_substitute(a, n, d, b.data(), x.data()) &&
      trusted(BandRows<const double>{values.data(), d}, n, d, x, rhs)) {
    return x;
  }
  return dense_fallback(*this, rhs);
}

Result<std::array<std::vector<double>, 3>> BandMatrix::solve_shared(const std::vector<double>& x,
                                                                    const std::vector<double>& y,
                                                                    const std::vector<double>& z) const {
  const std::size_t n = size;
  const std::size_t d = half_bandwidth;
  const std::array<const std::vector<double>*, 3> original{&x, &y, &z};
  const auto separately = [&]() -> Result<std::array<std::vector<double>, 3>> {
    std::array<std::vector<double>, 3> out;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      auto solved = solve(*original[axis]);
      if (!solved) return std::move(solved).error();
      out[axis] = std::move(*solved);
    }
    return out;
  };
  for (const auto* list : original) {
    if (list->empty() || list->size() != n) return separately();
  }

  std::vector<double> work = values;
  std::array<std::vector<double>, 3> b{x, y, z};
  const BandRows<double> a{work.data(), d};
  if (!eliminate(a, n, d, std::array<double*, 3>{b[0].data(), b[1].data(), b[2].data()})) return separately();
  const BandRows<const double> before{values.data(), d};
  std::array<std::vector<double>, 3> out;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    out[axis].resize(n);
    if (!back_substitute(a, n, d, b[axis].data(), out[axis].data())) return separately();
    if (!trusted(before, n, d, out[axis], *original[axis])) {
      auto dense = dense_fallback(*this, *original[axis]);
      if (!dense) return std::move(dense).error();
      out[axis] = std::move(*dense);
    }
  }
  return out;
}

Result<std::vector<double>> solve_banded(const DenseMatrix& rows, const std::vector<double>& rhs,
                                         std::size_t half_bandwidth) {
  const std::size_t n = rhs.size();
  if (n == 0 || rows.size() != n) return kernel_error(kBandedShape);
  for (const auto& row : rows) {
    if (row.size() != n) return kernel_error(kBandedShape);
  }
  DenseMatrix work = rows;
  std::vector<double> b = rhs;
  const DenseRows<DenseMatrix> a{&work};
  std::vector<double> x(n);
  if (!eliminate(a, n, half_bandwidth, std::array<double*, 1>{b.data()}) ||
      !back_substitute(a, n, half_bandwidth, b.data(), x.data())) {
    return kernel_error(kBandedSingular);
  }
  return x;
}

Result<std::vector<double>> solve_banded_first(const DenseMatrix& rows, const std::vector<double>& rhs,
                                               std::size_t half_bandwidth) {
  auto banded = solve_banded(rows, rhs, half_bandwidth);
  if (banded) {
    // Checked over whole rows: entries outside the band, which the elimination ignored, are why
    // the rows are dense, and a residual over the band alone would trust the wrong system.
    if (trusted(DenseRows<const DenseMatrix>{&rows}, rhs.size(), rhs.size(), *banded, rhs)) return banded;
  }
  return solve_dense(rows, rhs);
}

Result<std::vector<double>> solve_dense(DenseMatrix a, std::vector<double> b) {
  const std::size_t n = b.size();
  if (n == 0 || a.size() != n) return kernel_error(kDenseShape);
  for (const auto& row : a) {
    if (row.size() != n) return kernel_error(kDenseShape);
  }
  TESSORA_TRY(dense_size_allowed(n));

  double scale = 0.0;
  for (const auto& row : a) {
    for (double v : row) {
      const double magnitude = std::fabs(v);
      if (magnitude > scale) scale = magnitude;  // NaN skipped
    }
  }
  if (scale == 0) return kernel_error(kDenseSingular);
  const double threshold = scale * 1e-13;

  for (std::size_t l = 0; l < n; ++l) {
    // The largest magnitude, the later row on a tie; a NaN entry is never chosen.
    std::size_t pivot_row = l;
    double largest = -1.0;
    for (std::size_t r = l; r < n; ++r) {
      const double magnitude = std::fabs(a[r][l]);
      if (magnitude >= largest) {
        largest = magnitude;
        pivot_row = r;
      }
    }
    if (largest <= threshold) return kernel_error(kDenseSingular);
    std::swap(a[l], a[pivot_row]);
    std::swap(b[l], b[pivot_row]);
    const double* __restrict pivot = a[l].data();
    for (std::size_t m = l + 1; m < n; ++m) {
      double* __restrict row = a[m].data();
      const double f = row[l] / pivot[l];
      row[l] = 0.0;
      for (std::size_t c = l + 1; c < n; ++c) row[c] -= pivot[c] * f;
      b[m] -= f * b[l];
    }
  }

  std::vector<double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    const double* row = a[i].data();
    double sum = 0.0;
    for (std::size_t c = i + 1; c < n; ++c) sum += row[c] * x[c];
    x[i] = (b[i] - sum) / row[i];
  }
  return x;
}

}  // namespace tessora::geometry
