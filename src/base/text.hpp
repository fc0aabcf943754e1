// Text helpers: the one UTF-8 decoder (for file names, names stored in CAD files, settings),
// UTF-8 output, lossy UTF-8 repair, strict UTF-16 decoding and the quoted forms of characters and
// file text that messages use.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessora {

// The first character of `text`: its code point and byte length when it is valid UTF-8;
// otherwise `valid` is false and `length` covers its maximal ill-formed subsequence (the lead
// byte and the continuation bytes that still fit it; at least one byte). `text` is not empty.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Char decode_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (surrogates are the caller's concern).
void append_utf8(std::string& out, char32_t code_point);

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD, as Unicode
// and the WHATWG decoder (every browser) do, so that a name reads the same wherever it is shown.
std::string to_valid_utf8(std::string_view bytes);

// The UTF-16 code units of the text, surrogate pairs beyond U+FFFF; bytes that are not UTF-8
// become U+FFFD as in `to_valid_utf8`.
std::u16string utf8_to_utf16(std::string_view bytes);

// Strict UTF-16: none when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(std::span<const char16_t> units);

// Equal when the ASCII letters A-Z are taken as a-z; every other byte must match.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// The text with the ASCII letters A-Z as a-z; every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// One of 0-9, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a code point has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing White_Space characters (the text is valid UTF-8).
std::string_view trim_unicode_whitespace(std::string_view text);

// A character as a quoted literal: 'Q', '\n', '\'', '\u{7f}'. Control characters, C1 controls
// and the soft hyphen are written as escapes; other characters stand as themselves.
std::string quoted_char(char32_t c);

// "Some('Q')" for a character, "None" for none: how messages name an unexpected byte.
std::string optional_char_text(std::optional<char32_t> c);

// Text read from a file as a message quotes it (no quote marks are added): control characters
// and bytes that are not UTF-8 as escapes ("\x00", "\u{85}"), and after kQuotedFileTextLength
// characters the rest cut off with "…", so that a damaged name stays a short, printable line.
// Other characters, any script, stand as themselves.
inline constexpr std::size_t kQuotedFileTextLength = 64;
std::string quoted_file_text(std::string_view text);

}  // namespace tessora
