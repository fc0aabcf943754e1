// The IEEE 754 total order of doubles, by which the kernel sorts lists keyed by doubles.
#pragma once

#include <bit>
#include <cstdint>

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

}  // namespace tessora::geometry
