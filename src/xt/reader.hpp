// The entry of the transmit-file reader: the framing of text, neutral binary and typed binary
// transmit data, with the optional text header in front of it. Pure: no state, no files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::xt {

struct TextHeader {
  HeaderFields fields;
  // The offset just past the line that holds "**END_OF_HEADER"; 0 without a marker.
  std::size_t part_start = 0;
};

// The key/value pairs of a text header, and where the part data starts.
TextHeader parse_text_header(std::string_view text);

// A whole text transmit file.
Result<TransmitFile> parse_text_transmit(std::string_view text);

// Any transmit file or transmit block: decides the form and reads it.
Result<TransmitFile> parse_transmit_file(std::span<const std::uint8_t> bytes);

}  // namespace tessora::xt
