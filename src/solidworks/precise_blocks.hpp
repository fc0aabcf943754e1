// The Parasolid blocks of a part's precise-geometry streams. A stream holds sections, each a
// 16-byte marker with the section's length in the four bytes before it, then zlib chunks (the
// inflated size, the stored size, the data) up to a chunk of two zero sizes. A section's chunks
// inflate to one block; blocks that begin with "PS" hold transmit data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace tessora::solidworks {

using Block = std::vector<std::uint8_t>;

// Largest block one section may inflate to.
inline constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{1} << 30;
// Most bytes one read of a part may inflate from its blocks, dropped blocks included.
inline constexpr std::uint64_t kMaxInflatedBytesPerRead = std::uint64_t{2} << 30;

// What is left of a read's inflation allowance; shared by every stream of one read.
struct InflateBudget {
  std::uint64_t remaining = kMaxInflatedBytesPerRead;
};

// Every kept block of one stream, in stream order. A stream without a marker gives none.
Result<std::vector<Block>> parse_precise_blocks(std::span<const std::uint8_t> stream, InflateBudget& budget);
Result<std::vector<Block>> parse_precise_blocks(std::span<const std::uint8_t> stream);

}  // namespace tessora::solidworks
