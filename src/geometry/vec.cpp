/*
 * Implements the vector operations that can fail, the knot filter and the debug text. Lengths and
 * weights of at most 1e-12 come back as errors, while a bad axis throws.
 */
#include "geometry/vec.hpp"

#include <stdexcept>

#include "base/number_format.hpp"
#include "geometry/kernel_error.hpp"

namespace tessora::geometry {
void Vec3::index_out_of_bounds(std::size_t axis) {
  throw std::out_of_range("Vec3 index out of bounds: " + std::to_string(axis));
}

Result<Vec3> Vec3::normalized() const {
  const double len = length();
  if (len <= 1e-12) return kernel_error(kZeroLengthVector);
  const double r = 1.0 / len;
  return Vec3{x * r, y * r, z * r};
}

Result<Vec3> Vec3::any_perpendicular() const {
  const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  Vec3 c;
  // Dropping the smallest component keeps at least √(2/3) of the length, so normalized fails only
  // for a v that is itself nearly zero. For (0, 0, 5) the result is (0, 1, 0).
  if (ax <= ay && ax <= az) {
    c = {0, z, -y};
  } else if (ay <= az) {
    c = {-z, 0, x};
  } else {
    c = {y, -x, 0};
  }
  return c.normalized();
}

std::string Vec3::debug_text() const {
  return "Vec3 { x: " + format_debug(x) + ", y: " + format_debug(y) + ", z: " + format_debug(z) + " }";
}

Result<Vec3> Vec4::to_point() const {
  if (std::fabs(w) <= 1e-12) return kernel_error(kZeroWeightPoint);
  return Vec3{x / w, y / w, z / w};
}

std::string Vec4::debug_text() const {
  return "Vec4 { x: " + format_debug(x) + ", y: " + format_debug(y) + ", z: " + format_debug(z) +
         ", w: " + format_debug(w) + " }";
}

std::vector<double> interior_knots(const std::vector<double>& knots, double lo, double hi) {
  const double a = lo + 1e-12;
  const double b = hi - 1e-12;
  std::vector<double> kept;
  for (double k : knots) {
    // Compares only with the last knot kept, so duplicates must be adjacent, as in ascending
    // knots: 0, 0, 0.5, 0.5, 1, 1 over (0, 1) gives just 0.5.
    if (a < k && k < b && (kept.empty() || std::fabs(k - kept.back()) > 1e-12)) kept.push_back(k);
  }
  return kept;
}

std::string debug_list(const std::vector<double>& values) {
  return debug_list(values, [](double value) { return format_debug(value); });
}

}  // namespace tessora::geometry
