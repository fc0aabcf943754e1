// Deflate data held in SolidWorks files: raw sections of the container, and zlib streams such
// as a part's compressed configuration XML.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "saved_display/bytes.hpp"

namespace tessora::saved_display {

enum class Deflate { Raw, Zlib };

// Inflates `compressed`, producing at most `limit` bytes: the output grows with the data
// actually inflated, never from a size the file declares. Output that reaches the limit with
// data left is returned cut there; none on corrupt or truncated data. `produced` grows by every
// byte inflated, also when the data turns out bad.
std::optional<std::vector<std::uint8_t>> inflate_bytes(Bytes compressed, Deflate format, std::uint64_t limit,
                                                       std::uint64_t& produced);

}  // namespace tessora::saved_display
