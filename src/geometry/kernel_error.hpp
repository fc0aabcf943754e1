// Kernel failures are texts that begin with the operation's name; callers add their own context.
#pragma once

#include <string>

#include "base/error.hpp"

namespace tessora::geometry {

inline Error kernel_error(std::string message) {
  return Error(ErrorKind::InvalidData, std::move(message));
}

inline constexpr const char* kZeroLengthVector = "Vec3.normalized: zero-length vector";
inline constexpr const char* kZeroWeightPoint = "cannot project a homogeneous point with zero weight";

}  // namespace tessora::geometry
