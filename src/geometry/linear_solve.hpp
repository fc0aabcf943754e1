// Linear solvers of the curve interpolation: a banded elimination without pivoting that is
// tried first, and a dense elimination with partial pivoting that takes over when the banded
// result is not trusted.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "base/error.hpp"

namespace tessora::geometry {

// n rows of n values.
using DenseMatrix = std::vector<std::vector<double>>;

// The dense fallback holds n² values and costs n³ steps: larger systems are refused with a
// text beginning "solve_dense: ".
inline constexpr std::size_t kDenseSolveLimit = 2048;
Status dense_size_allowed(std::size_t unknowns);

// A square matrix whose entries (i, j) with |j − i| > half_bandwidth are zero. Row i keeps its
// 2d + 1 band entries at i·(2d + 1) + d + (j − i).
class BandMatrix {
 public:
  std::vector<double> values;
  std::size_t size = 0;
  std::size_t half_bandwidth = 0;

  // All zero.
  BandMatrix(std::size_t size, std::size_t half_bandwidth);

  bool in_band(std::size_t i, std::size_t j) const {
    return (i > j ? i - j : j - i) <= half_bandwidth;
  }
  // The entry, 0 outside the band.
  double get(std::size_t i, std::size_t j) const { return in_band(i, j) ? values[index(i, j)] : 0.0; }
  // Sets an entry inside the band.
  void set(std::size_t i, std::size_t j, double value) { values[index(i, j)] = value; }
  DenseMatrix to_dense() const;

  // Banded elimination; a result whose residual is not trusted, or a vanishing pivot, hands the
  // system to solve_dense.
  Result<std::vector<double>> solve(const std::vector<double>& rhs) const;
  // One elimination for three right-hand sides, bit for bit the results of three solve calls.
  Result<std::array<std::vector<double>, 3>> solve_shared(const std::vector<double>& x, const std::vector<double>& y,
                                                          const std::vector<double>& z) const;

 private:
  std::size_t index(std::size_t i, std::size_t j) const { return i * (2 * half_bandwidth + 1) + half_bandwidth + j - i; }
};

// The banded elimination on dense-stored rows, touching only entries within the band; no
// fallback ("solve_banded: singular matrix" for a vanishing pivot).
Result<std::vector<double>> solve_banded(const DenseMatrix& rows, const std::vector<double>& rhs,
                                         std::size_t half_bandwidth);

// Gaussian elimination with partial pivoting (ties to the later row).
Result<std::vector<double>> solve_dense(DenseMatrix matrix, std::vector<double> rhs);

// solve_banded, trusted by its residual over whole rows, else solve_dense: the solve of a
// collocation matrix that had to be stored densely.
Result<std::vector<double>> solve_banded_first(const DenseMatrix& rows, const std::vector<double>& rhs,
                                               std::size_t half_bandwidth);

}  // namespace tessora::geometry
