// 3 × 3 matrices of doubles and the eigen decomposition of symmetric ones (cyclic Jacobi
// rotations).
#pragma once

#include <array>

#include "geometry/vec.hpp"

namespace tessora::geometry {

// Three rows.
struct Mat3 {
  std::array<Vec3, 3> rows;

  double at(std::size_t i, std::size_t j) const { return rows[i][j]; }
  // Cofactor expansion along the first row.
  double determinant() const;
  // The transposed matrix of cofactors: adjugate() / determinant() is the inverse.
  Mat3 adjugate() const;
  // M Mᵀ.
  Mat3 times_transpose() const;

  // Every entry multiplied by the reciprocal of the number.
  friend Mat3 operator/(const Mat3& m, double d) {
    const double r = 1.0 / d;
    return {{m.rows[0] * r, m.rows[1] * r, m.rows[2] * r}};
  }
};

struct SymmetricEigen3 {
  std::array<double, 3> values;  // ascending
  std::array<Vec3, 3> vectors;   // vectors[k] belongs to values[k]
};

// For a symmetric matrix: at most 64 Jacobi rotations, each on the largest off-diagonal entry,
// until it is at most 1e-15 of the largest entry; never fails (the state reached after 64
// rotations is the answer). Values sort ascending under the IEEE total order, ties keeping
// index order.
SymmetricEigen3 symmetric_eigen3(const Mat3& matrix);

}  // namespace tessora::geometry
