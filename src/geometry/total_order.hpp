// The IEEE 754 total order of doubles, by which the kernel sorts lists keyed by doubles.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/vec.hpp"

namespace tessora::geometry {

// −NaN < −inf < ... < −0 < +0 < ... < +inf < +NaN.
inline bool total_less(double a, double b) {
  const auto key = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  return key(a) < key(b);
}

// A double's bits, by which keys and equality tell values apart.
inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Equal in that order: the same bits, so that NaN matches NaN and −0 differs from +0.
inline bool same_bits(double a, double b) { return bits(a) == bits(b); }

// Every coordinate with the same bits.
inline bool same_vec_bits(const Vec3& a, const Vec3& b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}
inline bool same_vec_bits(const Vec4& a, const Vec4& b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z) && same_bits(a.w, b.w);
}

namespace total_order_detail {
template <class T, class Same>
bool all_same(std::span<const T> a, std::span<const T> b, Same same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}
}  // namespace total_order_detail

// As many values or points, each with the same bits as the other's in its place.
inline bool same_bits(std::span<const double> a, std::span<const double> b) {
  return total_order_detail::all_same(a, b, [](double x, double y) { return same_bits(x, y); });
}
inline bool same_vec_bits(std::span<const Vec3> a, std::span<const Vec3> b) {
  return total_order_detail::all_same(a, b, [](const Vec3& p, const Vec3& q) { return same_vec_bits(p, q); });
}
inline bool same_vec_bits(std::span<const Vec4> a, std::span<const Vec4> b) {
  return total_order_detail::all_same(a, b, [](const Vec4& p, const Vec4& q) { return same_vec_bits(p, q); });
}
// A net of rows of control points, the same shape and bits.
inline bool same_vec_bits(std::span<const std::vector<Vec4>> a, std::span<const std::vector<Vec4>> b) {
  return total_order_detail::all_same(a, b, [](const std::vector<Vec4>& p, const std::vector<Vec4>& q) {
    return same_vec_bits(std::span<const Vec4>(p), std::span<const Vec4>(q));
  });
}

}  // namespace tessora::geometry
