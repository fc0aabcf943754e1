/*
 * Reads length-prefixed UTF-16 strings at a given offset, or finds them one by one by scanning for
 * their prefix. The scan passes its budget to read_cstring, which bounds the text decoded over a
 * whole scan.
 */
#include "saved_display/stored_string.hpp"

namespace tessora::saved_display {
namespace {

constexpr std::uint8_t kPrefix[] = {0xFF, 0xFE, 0xFF};

}  // namespace

bool TextBudget::spend(std::uint64_t bytes) {
  // Refusal is final: with 10 bytes left, asking for 12 fails, and so does asking for 4
  // afterwards.
  if (exhausted_ || bytes > left_) {
    exhausted_ = true;
    return false;
  }
  left_ -= bytes;
  return true;
}

std::optional<StoredString> read_cstring(Bytes bytes, std::size_t p, TextBudget* budget) {
  constexpr std::uint32_t kMaxLength = 4096;
  if (!bytes_equal_at(bytes, p, kPrefix) || !within(bytes, p, 4)) return std::nullopt;
  // Length counts 16-bit units. 0xFF defers to a u16 and 0xFFFF there to a u32, moving the text
  // from p + 4 to p + 6 or p + 10.
  std::uint64_t length = bytes[p + 3];
  std::uint64_t text = std::uint64_t{p} + 4;
  if (length == 0xFF) {
    const auto u16 = u16_at(bytes, std::uint64_t{p} + 4);
    if (!u16) return std::nullopt;
    length = *u16;
    text = std::uint64_t{p} + 6;
    if (length == 0xFFFF) {
      const auto u32 = u32_at(bytes, std::uint64_t{p} + 6);
      if (!u32) return std::nullopt;
      length = *u32;
      text = std::uint64_t{p} + 10;
    }
    if (length > kMaxLength) return std::nullopt;
  }
  if (!within(bytes, text, 2 * length)) return std::nullopt;
  // Charged before decoding, so text that fails to decode still costs.
  if (budget && !budget->spend(2 * length)) return std::nullopt;
  auto decoded = utf16le_to_utf8(bytes.subspan(text, 2 * length));
  if (!decoded) return std::nullopt;
  return StoredString{static_cast<std::size_t>(text + 2 * length), std::move(*decoded)};
}

std::optional<StoredStringScan::Hit> StoredStringScan::next() {
  while (!budget_.exhausted()) {
    const auto hit = find_bytes(bytes_, next_, kPrefix);
    if (!hit) {
      next_ = bytes_.size();
      return std::nullopt;
    }
    // Steps past the prefix alone, so a failed read cannot repeat.
    next_ = *hit + sizeof kPrefix;
    if (auto string = read_cstring(bytes_, *hit, &budget_)) return Hit{*hit, std::move(*string)};
  }
  return std::nullopt;
}

}  // namespace tessora::saved_display
