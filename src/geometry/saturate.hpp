// Converting doubles to integer counts: a NaN or out-of-range double converted with a cast is
// undefined behaviour, so every such conversion in the kernel saturates instead.
#pragma once

#include <cstddef>

namespace tessora::geometry {

// A double as a count in [low, high], truncated towards zero: values below `low` and NaN give
// `low`, values above `high` give `high`.
inline std::size_t saturate_count(double value, std::size_t low, std::size_t high) {
  if (!(value > static_cast<double>(low))) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<std::size_t>(value);
}

}  // namespace tessora::geometry
