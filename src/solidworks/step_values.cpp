/*
 * Turns names and numbers into the texts that go between the punctuation of STEP entities. A name
 * is either kept as plain ASCII or escaped as a whole, never in part, and the vector forms are
 * built from the scalar ones.
 */
#include "solidworks/step_values.hpp"

#include <cstdio>

#include "base/number_format.hpp"
#include "base/text.hpp"

namespace tessora::solidworks {
namespace {

// An apostrophe followed by spaces and ")" or "," would be doubled right before them, where
// Open CASCADE's reader takes it for the end of the string: such a name is not plain either.
bool misread_apostrophe(std::string_view text, std::size_t at) {
  // In "a' )" the space is skipped and ")" found, so the name is escaped; an apostrophe that ends
  // the text, or has only spaces after it, passes.
  std::size_t next = at + 1;
  while (next < text.size() && text[next] == ' ') ++next;
  return next < text.size() && (text[next] == ')' || text[next] == ',');
}

bool plain_step_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
    if (c == '\'' && misread_apostrophe(text, i)) return false;
  }
  return true;
}

}  // namespace

std::string step_string(std::string_view text) {
  std::string out;
  if (plain_step_text(text)) {
    out.reserve(text.size());
    for (char c : text) {
      out.push_back(c);
      if (c == '\'') out.push_back('\'');
    }
    return out;
  }
  out = "\\X2\\";
  // "é" gives "\X2\00E9\X0\"; a character beyond U+FFFF comes as two surrogate units and so takes
  // eight digits.
  for (char16_t unit : utf8_to_utf16(text)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(unit));
    out += hex;
  }
  out += "\\X0\\";
  return out;
}

bool read_as_missing(std::string_view text) {
  // Stays true for an empty or all-space name, which therefore does not count as missing.
  bool blank = true;
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7F) return false;
    if (c != ' ') blank = false;
  }
  return !blank;
}

std::string step_real(double x) { return format_step_real(x); }

std::string step_real_fixed(double x) {
  // Sixteen digits after the point and one before it are enough to restore any double exactly.
  std::string text = format_exponent(x, 16);
  if (auto e = text.find('e'); e != std::string::npos) text[e] = 'E';
  return text;
}

std::array<std::string, 3> step_reals(double x, double y, double z) {
  return {step_real(x), step_real(y), step_real(z)};
}

std::array<std::string, 3> step_reals_fixed(double x, double y, double z) {
  return {step_real_fixed(x), step_real_fixed(y), step_real_fixed(z)};
}

std::string step_vector(double x, double y, double z) {
  const auto [a, b, c] = step_reals(x, y, z);
  return "(" + a + "," + b + "," + c + ")";
}

std::string plain_real(double x) { return format_debug(x); }

}  // namespace tessora::solidworks
