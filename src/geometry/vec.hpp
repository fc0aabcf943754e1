// The kernel's three-vector and homogeneous four-vector.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tessora::geometry {

struct Vec3 {
  double x = 0;
  double y = 0;
  double z = 0;

  // Axis 0, 1, 2 gives x, y, z. Any other axis throws std::out_of_range ("Vec3 index out of
  // bounds: N") rather than ending the process: the kernel runs inside the server, and a blocking
  // job turns the exception into an error for that one request.
  // Inline: the sample scans index points in their innermost loops.
  double& operator[](std::size_t axis) {
    switch (axis) {
      case 0: return x;
      case 1: return y;
      case 2: return z;
    }
    index_out_of_bounds(axis);
  }
  double operator[](std::size_t axis) const {
    switch (axis) {
      case 0: return x;
      case 1: return y;
      case 2: return z;
    }
    index_out_of_bounds(axis);
  }

  friend Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
  friend Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
  // Each coordinate divided (not multiplied by the reciprocal).
  friend Vec3 operator/(const Vec3& a, double d) { return {a.x / d, a.y / d, a.z / d}; }
  friend bool operator==(const Vec3&, const Vec3&) = default;
  Vec3& operator+=(const Vec3& b) { x += b.x; y += b.y; z += b.z; return *this; }
  Vec3& operator-=(const Vec3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }

  double dot(const Vec3& b) const { return x * b.x + y * b.y + z * b.z; }
  Vec3 cross(const Vec3& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
  // Summed z² + y² + x², the order every length in the kernel uses.
  double length_squared() const { return z * z + (y * y + x * x); }
  double length() const { return std::sqrt(length_squared()); }

  // The unit vector, or "Vec3.normalized: zero-length vector" when the length is at most 1e-12.
  // A NaN length is not caught.
  Result<Vec3> normalized() const;
  // A unit vector along v × e, e the axis of v's smallest absolute component (ties to x, then y).
  Result<Vec3> any_perpendicular() const;

  // "Vec3 { x: 1.0, y: 2.0, z: 3.0 }"
  std::string debug_text() const;

 private:
  [[noreturn]] static void index_out_of_bounds(std::size_t axis);
};

// A homogeneous point (w·x, w·y, w·z, w).
struct Vec4 {
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 0;

  friend Vec4 operator+(const Vec4& a, const Vec4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
  friend Vec4 operator*(double s, const Vec4& a) { return {s * a.x, s * a.y, s * a.z, s * a.w}; }
  friend bool operator==(const Vec4&, const Vec4&) = default;
  Vec4& operator+=(const Vec4& b) { x += b.x; y += b.y; z += b.z; w += b.w; return *this; }

  Vec3 xyz() const { return {x, y, z}; }
  // The Euclidean point, or "cannot project a homogeneous point with zero weight" when |w| ≤ 1e-12.
  Result<Vec3> to_point() const;

  // "Vec4 { x: 1.0, y: 2.0, z: 3.0, w: 1.0 }"
  std::string debug_text() const;
};

// The rule for every stored control point: four finite components and a weight above 1e-12.
inline bool finite_with_positive_weight(const Vec4& p) {
  return p.w > 1e-12 && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w);
}

// The same conversion as Vec4::to_point, for curve and surface points alike.
inline Result<Vec3> project_homogeneous(const Vec4& h) { return h.to_point(); }

// The distinct knots strictly inside (lo, hi), 1e-12 away from the ends and from the last one kept.
std::vector<double> interior_knots(const std::vector<double>& knots, double lo, double hi);

// "[1.0, 0.5]": a list of doubles in debug form.
std::string debug_list(const std::vector<double>& values);

// "[a, b]": a list whose items `text` writes in debug form.
template <class T, class Text>
std::string debug_list(const std::vector<T>& items, Text text) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += text(items[i]);
  }
  return out + "]";
}

}  // namespace tessora::geometry
