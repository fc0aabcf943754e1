#include "saved_display/bytes.hpp"

#include <string.h>

#include <vector>

namespace tessora::saved_display {

std::optional<std::size_t> find_bytes(Bytes haystack, std::size_t from, Bytes needle) {
  if (needle.empty() || from > haystack.size() || haystack.size() - from < needle.size())
    return std::nullopt;
  // glibc's memmem is a two-way search: linear time on any input.
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(),
                             needle.size());
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - haystack.data());
}

std::string latin1_to_utf8(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

std::optional<std::string> utf16le_to_utf8(Bytes bytes) {
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(load_u16(bytes.data() + 2 * i));
  return utf16_to_utf8(units);
}

}  // namespace tessora::saved_display
