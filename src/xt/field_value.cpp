/*
 * Stores a field value in a variant whose active alternative gives its kind, and reads it back,
 * compares it and prints it. Unset reals sit in the variant as NaN, and the accessors turn that
 * mark back into an empty optional. Equality and the debug text read through these accessors, not
 * the raw data, so both see an unset value as empty rather than as a NaN.
 */
#include "xt/field_value.hpp"

#include <cmath>

#include "base/number_format.hpp"

namespace tessora::xt {
namespace {

// Tests with isnan because NaN compares unequal even to itself, so a comparison with kUnset would
// never match.
std::optional<double> set_real(double value) {
  if (std::isnan(value)) return std::nullopt;
  return value;
}

std::string optional_text(std::optional<double> value) {
  return value ? "Some(" + format_debug(*value) + ")" : "None";
}

}  // namespace

// Each entry keeps its position: {1, none, 3, ...} is stored as 1, NaN, 3, ..., and as_box gives
// the gap back as an empty optional.
FieldValue FieldValue::box(const std::array<std::optional<double>, 6>& values) {
  BoxData data{std::vector<double>(6)};
  for (std::size_t i = 0; i < 6; ++i) data.values[i] = values[i].value_or(kUnset);
  return FieldValue(std::move(data));
}

std::optional<std::int64_t> FieldValue::as_integer() const {
  if (const auto* d = std::get_if<IntegerData>(&data_)) return d->value;
  return std::nullopt;
}

std::optional<double> FieldValue::as_real() const {
  if (const auto* d = std::get_if<RealData>(&data_)) return set_real(d->value);
  return std::nullopt;
}

std::optional<Triple> FieldValue::as_vector() const {
  // The first component stands for all three, since the factory fills the whole triple with NaN
  // when the vector is unset.
  if (const auto* d = std::get_if<VectorData>(&data_); d && !std::isnan(d->value[0])) return d->value;
  return std::nullopt;
}

std::array<std::optional<double>, 2> FieldValue::as_interval() const {
  if (const auto* d = std::get_if<IntervalData>(&data_)) return {set_real(d->bounds[0]), set_real(d->bounds[1])};
  // Two empty optionals, the same answer as for an interval with both bounds unset; only kind()
  // tells them apart.
  return {};
}

std::array<std::optional<double>, 6> FieldValue::as_box() const {
  std::array<std::optional<double>, 6> out;
  if (const auto* d = std::get_if<BoxData>(&data_)) {
    // The size check covers a box whose vector has been moved out: its entries then read as unset.
    for (std::size_t i = 0; i < 6 && i < d->values.size(); ++i) out[i] = set_real(d->values[i]);
  }
  return out;
}

std::optional<std::uint8_t> FieldValue::as_char() const {
  if (const auto* d = std::get_if<CharData>(&data_)) return d->byte;
  return std::nullopt;
}

// The pointer refers into this value, so it holds only until the value is assigned to or
// destroyed.
const std::vector<FieldValue>* FieldValue::as_array() const {
  if (const auto* d = std::get_if<ArrayData>(&data_)) return &d->elements;
  return nullptr;
}

const std::string* FieldValue::as_string() const {
  if (const auto* d = std::get_if<StringData>(&data_)) return &d->text;
  return nullptr;
}

bool operator==(const FieldValue& a, const FieldValue& b) {
  // Past this check both sides have the same kind, which the dereferences in the Array and String
  // cases rely on.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case FieldValue::Kind::Integer: return a.as_integer() == b.as_integer();
    // Compares optionals, so two unset reals are equal, where their stored NaNs would not be.
    case FieldValue::Kind::Real: return a.as_real() == b.as_real();
    case FieldValue::Kind::Vector: return a.as_vector() == b.as_vector();
    case FieldValue::Kind::Interval: return a.as_interval() == b.as_interval();
    case FieldValue::Kind::Box: return a.as_box() == b.as_box();
    case FieldValue::Kind::Char: return a.as_char() == b.as_char();
    case FieldValue::Kind::Array: return *a.as_array() == *b.as_array();
    case FieldValue::Kind::String: return *a.as_string() == *b.as_string();
  }
  return false;
}

// Arrays recurse into their elements: an integer 3 and an unset real give "Array[Integer(Some(3)),
// Real(None)]".
std::string FieldValue::debug_text() const {
  switch (kind()) {
    case Kind::Integer: {
      const auto v = as_integer();
      return "Integer(" + (v ? "Some(" + std::to_string(*v) + ")" : std::string("None")) + ")";
    }
    case Kind::Real: return "Real(" + optional_text(as_real()) + ")";
    case Kind::Vector: {
      const auto v = as_vector();
      if (!v) return "Vector(None)";
      return "Vector(Some([" + format_debug((*v)[0]) + ", " + format_debug((*v)[1]) + ", " +
             format_debug((*v)[2]) + "]))";
    }
    case Kind::Interval: {
      const auto v = as_interval();
      return "Interval(" + optional_text(v[0]) + ", " + optional_text(v[1]) + ")";
    }
    case Kind::Box: {
      std::string text = "Box(";
      const auto v = as_box();
      for (std::size_t i = 0; i < 6; ++i) text += (i ? ", " : "") + optional_text(v[i]);
      return text + ")";
    }
    // The byte prints as a number: 'A' gives "Char(65)".
    case Kind::Char: return "Char(" + std::to_string(*as_char()) + ")";
    case Kind::Array: {
      std::string text = "Array[";
      const auto& elements = *as_array();
      for (std::size_t i = 0; i < elements.size(); ++i) text += (i ? ", " : "") + elements[i].debug_text();
      return text + "]";
    }
    case Kind::String: return "String(\"" + *as_string() + "\")";
  }
  return "";
}

}  // namespace tessora::xt
