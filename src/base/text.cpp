/*
 * Converts between UTF-8 and UTF-16, repairs broken UTF-8, and compares, trims and quotes text.
 * Validation, repair, trimming and quoting are built on decode_utf8: they decode one character,
 * act on it, drop its bytes from the view and repeat until the view is empty or a character stops
 * them. append_utf8 does the opposite step for output. The functions share no state and hand back
 * new strings, or views into the caller's text when trimming.
 */
#include "base/text.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace tessora {

// Encodes c without checking it, so callers pass a code point up to U+10FFFF that is not a
// surrogate. U+20AC takes three bytes: E2 holds its top four bits, 82 the next six and AC the last
// six.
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

// The text must not be empty, since its first byte is read at once. For a bad sequence the length
// covers the bytes that still formed a valid beginning, at least one, so a caller that skips it
// always advances: E2 82 41 gives an invalid result of length 2, and the next call reads "A".
Utf8Char decode_utf8(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range allowed for the first continuation byte
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // The lead is a stray continuation byte, C0 or C1, which could only start overlong forms, or
    // F5 and above, which lie beyond U+10FFFF.
    return {0, 1, false};
  }
  std::size_t taken = 1;
  for (; taken < length && taken < text.size(); ++taken) {
    const auto b = static_cast<std::uint8_t>(text[taken]);
    // The narrowed range applies to the first continuation byte alone, because that byte settles
    // whether the form is overlong, a surrogate or too large.
    const bool fits = taken == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    code_point = code_point << 6 | (b & 0x3F);
  }
  // A wrong byte and a text that ends too early both arrive here.
  if (taken < length) return {0, taken, false};
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (!c.valid) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  // Fast path: plain ASCII needs no copy decisions.
  std::size_t ascii = 0;
  while (ascii < text.size() && static_cast<std::uint8_t>(text[ascii]) < 0x80) ++ascii;
  if (ascii == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  out.append(text.substr(0, ascii));
  text.remove_prefix(ascii);
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    if (c.valid) {
      out.append(text.substr(0, c.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    text.remove_prefix(c.length);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  const std::string text = to_valid_utf8(bytes);
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::uint8_t b = p[i];
    // The repair above leaves only complete, valid sequences, so the lead byte alone gives the
    // length and the continuation bytes can be read without a bounds check.
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    i += length;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
      // give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

// Stricter than utf8_to_utf16: one unpaired surrogate yields no text at all instead of a
// replacement character.
std::optional<std::string> utf16_to_utf8(std::span<const char16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size()) return std::nullopt;
      const char32_t low = units[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      ++i;
      // Joins the ten bits of each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
      // index has already moved onto the low half, so the loop does not meet it again as an
      // unpaired one.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, unit);
  }
  return out;
}

namespace {

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool is_whitespace_char(std::string_view text) {
  const Utf8Char c = decode_utf8(text);
  // The length test requires the view to be exactly one character. A space followed by a stray
  // continuation byte decodes as a space but leaves a byte over, so it is kept as content.
  return c.valid && c.length == text.size() && is_unicode_whitespace(c.code_point);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    // A broken sequence counts as content and ends the trimming.
    if (!c.valid || !is_unicode_whitespace(c.code_point)) break;
    text.remove_prefix(c.length);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_whitespace_char(text.substr(start))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string quoted_char(char32_t c) {
  std::string text = "'";
  switch (c) {
    case 0: text += "\\0"; break;
    case '\t': text += "\\t"; break;
    case '\n': text += "\\n"; break;
    case '\r': text += "\\r"; break;
    case '\'': text += "\\'"; break;
    case '\\': text += "\\\\"; break;
    default:
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
        text += buffer;
      } else {
        append_utf8(text, c);
      }
  }
  return text + "'";
}

std::string optional_char_text(std::optional<char32_t> c) {
  if (!c) return "None";
  return "Some(" + quoted_char(*c) + ")";
}

std::string quoted_file_text(std::string_view text) {
  std::string out;
  for (std::size_t shown = 0; !text.empty(); ++shown) {
    // The limit counts characters of the input, so an escape counts as one. The loop checks for
    // remaining text first, so a text of exactly this length gets no ellipsis.
    if (shown == kQuotedFileTextLength) return out + "\u2026";
    const Utf8Char c = decode_utf8(text);
    // A byte that is not UTF-8 is shown alone: the byte after it may start a character.
    const std::size_t length = c.valid ? c.length : 1;
    char escape[16] = "";
    // Bad bytes and ASCII controls appear as the byte itself: E2 82 41 comes out as \xe2\x82A. The
    // controls from U+0080 to U+009F take two bytes in UTF-8, so they are shown by code point
    // below.
    if (!c.valid || c.code_point < 0x20 || c.code_point == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<std::uint8_t>(text[0])));
    } else if (c.code_point >= 0x80 && c.code_point <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c.code_point));
    }
    // An escape left empty means that the character can be copied as it stands.
    if (escape[0] != '\0') {
      out += escape;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace tessora
