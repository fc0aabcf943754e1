#include "saved_display/bytes.hpp"

#include <string.h>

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

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string latin1_to_utf8(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

std::optional<std::string> utf16le_to_utf8(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t unit = load_u16(bytes.data() + 2 * i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      char32_t low = load_u16(bytes.data() + 2 * (i + 1));
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      ++i;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, unit);
  }
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    std::size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) len = 1;
    else if ((b & 0xE0) == 0xC0) len = 2, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, min = 0x10000;
    bool valid = len != 0 && i + len <= n;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (valid && len > 1 && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      append_utf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

}  // namespace tessora::saved_display
