/*
 * Searches raw bytes and handles the text in them: Latin-1 and UTF-16 are converted to UTF-8, and
 * text can be checked for being valid UTF-8.
 */
#include "saved_display/bytes.hpp"

#include <string.h>

#include <vector>

namespace tessora::saved_display {

std::optional<std::size_t> find_bytes(Bytes haystack, std::size_t from, Bytes needle) {
  // `from` is compared first because the subtraction would wrap round if it lay past the end.
  if (needle.empty() || from > haystack.size() || haystack.size() - from < needle.size())
    return std::nullopt;
  // glibc's memmem is a two-way search: linear time on any input.
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(),
                             needle.size());
  if (hit == nullptr) return std::nullopt;
  // Counted from the start of the haystack, not from `from`.
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - haystack.data());
}

std::string latin1_to_utf8(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

std::optional<std::string> utf16le_to_utf8(Bytes bytes) {
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(load_u16(bytes.data() + 2 * i));
  return utf16_to_utf8(units);
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    // Leads C0 and C1 could only start overlong forms. The narrowed second byte rules out other
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    else return false;
    // The length test comes first, so a sequence cut off at the end is not read past.
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace tessora::saved_display
