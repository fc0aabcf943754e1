#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace tessora::platform {

// Fills `out` from the operating system's random source.
Status random_bytes(std::span<std::uint8_t> out);

// Eight random bytes as one number (little-endian).
Result<std::uint64_t> random_u64();

}  // namespace tessora::platform
