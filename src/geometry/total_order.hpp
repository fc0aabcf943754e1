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

}  // namespace tessora::geometry
