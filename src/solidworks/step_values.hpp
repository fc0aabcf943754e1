// The value texts of the STEP files the SolidWorks import writes: strings, the two real forms,
// vectors and the plain real form of colour components.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tessora::solidworks {

// The text of a STEP string without its apostrophes. Printable ASCII without a backslash stays
// as it is, apostrophes doubled; anything else, and a name with an apostrophe that spaces and
// ")" or "," follow (Open CASCADE's readers end the string at such a doubled apostrophe), is
// written whole as "\X2\" and the UTF-16 code units in upper-case hexadecimal, then "\X0\"
// (apostrophes then need no doubling). Bytes that are not UTF-8 are taken as U+FFFD. The
// editor's writer keeps the same rule (encodeStepString).
std::string step_string(std::string_view text);

// True for a name that holds no printable ASCII character other than the space ("본체", "✓"),
// which Open CASCADE reads as missing: it then names an occurrence by the occurrence's id.
bool read_as_missing(std::string_view text);

// Shortest round-trip digits in exponent form with a point in the mantissa: 1.E0, 2.5E0, -1.E-3.
std::string step_real(double x);

// Seventeen significant digits, one before the point: 1.0000000000000001E-1.
std::string step_real_fixed(double x);

std::array<std::string, 3> step_reals(double x, double y, double z);
std::array<std::string, 3> step_reals_fixed(double x, double y, double z);

// "(x,y,z)" of `step_real` texts.
std::string step_vector(double x, double y, double z);

// Shortest round-trip digits, positional with a fraction digit between 1e-4 and 1e16 (0.0, 25.0,
// 0.5019607843137255), else with a lower-case exponent (1e-5, 1.5e-7, 1e16).
std::string plain_real(double x);

}  // namespace tessora::solidworks
