/*
 * Provides the 3 × 3 matrix products and a Jacobi eigen solver. The solver rotates a local copy
 * towards diagonal form and gathers the same rotations in v, then reads values from the diagonal
 * and vectors from v's columns. It expects symmetric input, such as times_transpose yields.
 */
#include "geometry/symmetric_eigen.hpp"

#include <cmath>

#include "geometry/total_order.hpp"

namespace tessora::geometry {

double Mat3::determinant() const {
  const auto& m = rows;
  return m[0].x * (m[1].y * m[2].z - m[1].z * m[2].y) - m[0].y * (m[1].x * m[2].z - m[1].z * m[2].x) +
         m[0].z * (m[1].x * m[2].y - m[1].y * m[2].x);
}

// Divides by nothing, so it also works for singular matrices. The diagonal 2, 3, 4 gives 12, 8, 6;
// over the determinant 24 that is the inverse.
Mat3 Mat3::adjugate() const {
  const auto& m = rows;
  return {{Vec3{m[1].y * m[2].z - m[1].z * m[2].y, m[0].z * m[2].y - m[0].y * m[2].z, m[0].y * m[1].z - m[0].z * m[1].y},
           Vec3{m[1].z * m[2].x - m[1].x * m[2].z, m[0].x * m[2].z - m[0].z * m[2].x, m[0].z * m[1].x - m[0].x * m[1].z},
           Vec3{m[1].x * m[2].y - m[1].y * m[2].x, m[0].y * m[2].x - m[0].x * m[2].y, m[0].x * m[1].y - m[0].y * m[1].x}}};
}

Mat3 Mat3::times_transpose() const {
  Mat3 s;
  for (std::size_t i = 0; i < 3; ++i) {
    s.rows[i] = {rows[i].dot(rows[0]), rows[i].dot(rows[1]), rows[i].dot(rows[2])};
  }
  return s;
}

SymmetricEigen3 symmetric_eigen3(const Mat3& matrix) {
  double a[3][3];
  double largest = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      a[i][j] = matrix.at(i, j);
      largest = std::fmax(largest, std::fabs(a[i][j]));
    }
  }
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double tolerance = 1e-15 * std::fmax(largest, 1e-300);

  for (int rotation = 0; rotation < 64; ++rotation) {
    std::size_t p = 0, q = 1;
    // Strict comparisons settle ties in favour of (0,1), then (0,2); p < q holds in each case.
    if (std::fabs(a[1][2]) > std::fmax(std::fabs(a[0][1]), std::fabs(a[0][2]))) {
      p = 1;
      q = 2;
    } else if (std::fabs(a[0][2]) > std::fabs(a[0][1])) {
      q = 2;
    }
    const double apq = a[p][q];
    if (std::fabs(apq) <= tolerance) break;
    const double theta = (a[q][q] - a[p][p]) / (2 * apq);
    // The smaller root of t² + 2θt − 1 = 0, which keeps the rotation within 45 degrees. Equal
    // diagonal entries 2, 2 with apq = 1 give t = 1 and the new diagonal 1, 3.
    const double t = theta == 0 ? 1.0 : std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
    const double c = 1 / std::sqrt(t * t + 1);
    const double s = t * c;
    const std::size_t r = 3 - p - q;
    a[p][p] -= t * apq;
    a[q][q] += t * apq;
    // Set to exact zero, so no rounding residue is left to be picked again.
    a[p][q] = a[q][p] = 0;
    const double arp = a[r][p], arq = a[r][q];
    a[r][p] = a[p][r] = c * arp - s * arq;
    a[r][q] = a[q][r] = s * arp + c * arq;
    for (std::size_t k = 0; k < 3; ++k) {
      const double vkp = v[k][p], vkq = v[k][q];
      v[k][p] = c * vkp - s * vkq;
      v[k][q] = s * vkp + c * vkq;
    }
  }

  std::size_t order[3] = {0, 1, 2};
  for (std::size_t i = 1; i < 3; ++i) {
    // Sorts indices, leaving each value paired with its column of v.
    for (std::size_t j = i; j > 0 && total_less(a[order[j]][order[j]], a[order[j - 1]][order[j - 1]]); --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  SymmetricEigen3 result;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t i = order[k];
    result.values[k] = a[i][i];
    result.vectors[k] = {v[0][i], v[1][i], v[2][i]};
  }
  return result;
}

}  // namespace tessora::geometry
