// The number forms that kernel and translator texts use. std::to_chars gives the digits; these
// functions fix the spelling (no "+" and no leading zeros in exponents, "NaN", "inf").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessora {

// Shortest decimal that reads back to the same double, never in exponent form, and without a
// fractional part for integral values: 1, 0.5, -3, 0.0000001. Non-finite: "NaN", "inf", "-inf".
std::string format_plain(double value);

// Lower-case exponent form with `digits` digits after the mantissa's point: 0.25 -> "2.500000e-1".
std::string format_exponent(double value, int digits);

// Fixed notation with `digits` digits after the decimal point: 0.125 -> "0.125000000".
std::string format_fixed(double value, int digits);

// Debug form: shortest digits with at least one fractional digit ("1.0", "0.25"), exponent form
// when the magnitude is non-zero and below 1e-4 or at least 1e16 ("1e-5", "1.5e16").
std::string format_debug(double value);

// The real form of STEP entity text: shortest round-trip digits in exponent form with an upper-case
// E, no "+" and a point always in the mantissa: 1000 -> "1.E3", 0.5 -> "5.E-1", 1.25 -> "1.25E0",
// 0 -> "0.E0". Non-finite values keep "NaN", "inf" and "-inf" (no STEP reader takes them, so
// writers refuse them before they get here).
std::string format_step_real(double value);

// Appends one line of a STEP data section, "#number=entity;\n". The entity text holds no line
// feed and no semicolon.
void append_step_entity(std::string& text, std::uint64_t number, std::string_view entity);

// A reference to STEP entity number n: "#n".
inline std::string entity_ref(std::uint64_t number) { return "#" + std::to_string(number); }

// Reads a decimal number written as optional sign, digits with an optional point (at least one
// digit in all), and an optional exponent (e or E, optional sign, digits). Nothing else is a
// number: no white space, hexadecimal, "inf" or "nan", and no locale. Values beyond the range of a
// double read as infinity, which callers that need finite values refuse.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace tessora
