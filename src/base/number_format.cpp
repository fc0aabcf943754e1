/*
 * Turns doubles into text and back with std::to_chars and std::from_chars, then adjusts the
 * spelling around the digits. Each formatter of a double answers non-finite values first, so the
 * later steps see finite input. The plain and debug forms rebuild positional notation from the
 * shortest digits and their exponent, while the exponent forms keep the mantissa's digits and
 * rewrite the exponent. The reader checks the grammar itself before it converts, and works out
 * infinity or zero when the value is out of range.
 */
#include "base/number_format.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace tessora {
namespace {

const char* non_finite_text(double value) {
  // NaN compares false with everything, so it needs its own test before the sign can tell the two
  // infinities apart.
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// The exponent to_chars wrote after its 'e' ("+03", "-05"); the buffer holds no terminating NUL.
int parse_exponent(const char* begin, const char* end) {
  // std::from_chars accepts a minus sign but no plus: without this step "+03" would fail and leave
  // the exponent at 0. Leading zeros do no harm, so "-05" reads as -5.
  if (begin < end && *begin == '+') ++begin;
  int exponent = 0;
  std::from_chars(begin, end, exponent);
  return exponent;
}

// The shortest round-trip digits of a finite double: sign, digit string without a point, and the
// decimal exponent of the first digit (value = 0.d1d2... * 10^(exponent + 1)).
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Splits the scientific text of to_chars: -1250 is written as "-1.25e+03" and gives negative,
// digits "125" and exponent 3. Zero gives the single digit "0" with exponent 0.
Shortest shortest_digits(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 64 characters always hold a double
  Shortest out;
  const char* p = buffer;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') out.digits.push_back(*p);
  }
  if (p < end) out.exponent = parse_exponent(p + 1, end);
  return out;
}

// Rewrites the exponent that to_chars wrote ("e+03", "e-05") as "e3", "e-5".
std::string tidy_exponent(const char* begin, const char* end) {
  std::string text;
  const char* p = begin;
  for (; p < end && *p != 'e'; ++p) text.push_back(*p);
  if (p < end) {
    text += 'e';
    text += std::to_string(parse_exponent(p + 1, end));
  }
  return text;
}

// Places the point by the exponent alone, so no digit is rounded or lost. Digits "125" become
// "0.0125" with exponent -2, "12.5" with exponent 1 and "12500" with exponent 4.
std::string fixed_from_shortest(const Shortest& s) {
  std::string text = s.negative ? "-" : "";
  const int integer_digits = s.exponent + 1;
  if (integer_digits <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-integer_digits), '0');
    text += s.digits;
    return text;
  }
  const auto n = static_cast<std::size_t>(integer_digits);
  // All digits lie left of the point, so zeros fill the places down to the units and no point is
  // written. format_debug relies on that to know when to add ".0".
  if (s.digits.size() <= n) {
    text += s.digits;
    text.append(n - s.digits.size(), '0');
    return text;
  }
  text += s.digits.substr(0, n);
  text += '.';
  text += s.digits.substr(n);
  return text;
}

}  // namespace

std::string format_plain(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  return fixed_from_shortest(shortest_digits(value));
}

std::string format_exponent(double value, int digits) {
  if (!std::isfinite(value)) return non_finite_text(value);
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, digits);
  if (ec != std::errc()) return non_finite_text(value);
  return tidy_exponent(buffer, end);
}

std::string format_fixed(double value, int digits) {
  if (!std::isfinite(value)) return non_finite_text(value);
  // 309 integer digits, the point and the requested fraction.
  std::string buffer(static_cast<std::size_t>(digits) + 330, '\0');
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, digits);
  if (ec != std::errc()) return non_finite_text(value);
  // to_chars writes no terminator and reports where it stopped; cutting there drops the unused
  // NULs.
  buffer.resize(static_cast<std::size_t>(end - buffer.data()));
  return buffer;
}

std::string format_debug(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  const double magnitude = std::fabs(value);
  // Zero is also below 1e-4, so it is excluded explicitly and takes the positional path, which
  // gives "0.0".
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    return tidy_exponent(buffer, end);
  }
  std::string text = fixed_from_shortest(shortest_digits(value));
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string format_step_real(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string text;
  // The extra character is for a point the mantissa may lack; rewriting the exponent never
  // lengthens it.
  text.reserve(static_cast<std::size_t>(end - buffer) + 1);
  const char* p = buffer;
  bool has_point = false;
  for (; p < end && *p != 'e'; ++p) {
    has_point = has_point || *p == '.';
    text.push_back(*p);
  }
  // A single shortest digit comes without a point: 0.002 arrives as "2e-03" and leaves as "2.E-3".
  if (!has_point) text.push_back('.');
  text.push_back('E');
  if (p < end) text += std::to_string(parse_exponent(p + 1, end));
  return text;
}

void append_step_entity(std::string& text, std::uint64_t number, std::string_view entity) {
  text += '#';
  text += std::to_string(number);
  text += '=';
  text += entity;
  text += ";\n";
}

std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Moves i past a run of digits and returns its length, so 0 means that no digit stood there.
  auto digits = [&] {
    const std::size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  const bool plus = i < n && text[i] == '+';
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < n && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, while "", "-" and "." stop
  // here.
  if (mantissa == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  // Anything left over, such as a space or a second point, refuses the whole text instead of
  // accepting its beginning.
  if (i != n) return std::nullopt;
  // The text is in the grammar above, which from_chars reads exactly (it refuses only a
  // leading "+"); out of range, it reports the error and leaves the value alone.
  const char* begin = text.data() + (plus ? 1 : 0);
  double value = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + n, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero, by the decimal power of the first
    // significant digit.
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    // Without a point, find returns npos and the minimum puts the point just after the last digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    // Both positions count from the same start, so a sign cancels out. In "123e400" the point is
    // at 3 and the first digit at 0: power 2, then 402 with the exponent, hence infinity. In
    // "0.001e-400" they are at 1 and 4: power -3, then -403, hence zero.
    long long power = first < point ? static_cast<long long>(point - first) - 1
                                    : -static_cast<long long>(first - point);
    if (e != std::string_view::npos) {
      long long exponent = 0;
      const std::string_view digits_text = text.substr(e + 1);
      const bool negative_exponent = !digits_text.empty() && digits_text[0] == '-';
      // The cap keeps the sum from overflowing however many digits the exponent has; the digit
      // test skips its sign.
      for (char c : digits_text)
        if (c >= '0' && c <= '9') exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
      power += negative_exponent ? -exponent : exponent;
    }
    const double magnitude = power > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return text[0] == '-' ? -magnitude : magnitude;
  }
  if (ec != std::errc() || end != text.data() + n) return std::nullopt;
  return value;
}

}  // namespace tessora
