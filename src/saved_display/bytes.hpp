// Bounds-checked little-endian reads and searches over untrusted bytes. Every offset that
// comes from a file goes through these, in 64-bit arithmetic that cannot wrap.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace tessora::saved_display {

using Bytes = std::span<const std::uint8_t>;

inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// True when [offset, offset + length) lies inside the bytes.
inline bool within(Bytes bytes, std::uint64_t offset, std::uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

// Unchecked loads; callers have checked the range with `within`.
inline std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::optional<std::uint32_t> u32_at(Bytes bytes, std::uint64_t offset) {
  if (!within(bytes, offset, 4)) return std::nullopt;
  return load_u32(bytes.data() + offset);
}

inline std::optional<std::uint16_t> u16_at(Bytes bytes, std::uint64_t offset) {
  if (!within(bytes, offset, 2)) return std::nullopt;
  return load_u16(bytes.data() + offset);
}

inline bool bytes_equal_at(Bytes bytes, std::uint64_t offset, Bytes expected) {
  return within(bytes, offset, expected.size()) &&
         std::memcmp(bytes.data() + offset, expected.data(), expected.size()) == 0;
}

// Offset of the first occurrence of `needle` at or after `from`, if any.
std::optional<std::size_t> find_bytes(Bytes haystack, std::size_t from, Bytes needle);

template <std::size_t N>
constexpr std::span<const std::uint8_t, N> byte_pattern(const std::uint8_t (&bytes)[N]) {
  return std::span<const std::uint8_t, N>(bytes);
}

// Text held as UTF-8, decoded from the encodings SolidWorks stores.
using ::tessora::append_utf8;
using ::tessora::to_valid_utf8;
// Each byte is one Latin-1 character.
std::string latin1_to_utf8(Bytes bytes);
// Little-endian UTF-16; none when a surrogate is unpaired.
std::optional<std::string> utf16le_to_utf8(Bytes bytes);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace tessora::saved_display
