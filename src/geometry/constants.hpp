// Numbers the kernel and the readers built on it share, so that every source names them alike.
#pragma once

#include <limits>
#include <numbers>

namespace tessora::geometry {

// One turn in radians: the period of every angle parameter.
inline constexpr double kFullTurn = 2 * std::numbers::pi;  // 6.283185307179586
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace tessora::geometry
