// The records the transmit-file reader passes around: one field of a node layout and one value
// read for such a field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessora::xt {

// A 16- or 32-bit binary integer, or a text integer, with this value is unset.
inline constexpr std::int64_t UNSET_INTEGER = -32764;
// A binary or text real with this value is unset.
inline constexpr double UNSET_REAL = -3.14158e13;

enum class CountKind : std::uint8_t {
  Scalar,    // one value
  Variable,  // as many values as the node's variable length
  Fixed,     // `count` values
};

struct FieldDescriptor {
  std::string name;
  // One of X b c d f h i l n p t u v w.
  char letter = 'd';
  CountKind count_kind = CountKind::Scalar;
  // 0 for Scalar, 1 for Variable, the element count (at least 2) for Fixed.
  std::uint32_t count = 0;

  friend bool operator==(const FieldDescriptor&, const FieldDescriptor&) = default;
};

using Triple = std::array<double, 3>;

// One value of a field, exactly as the file stores it (no unit conversion). Every set real is
// finite (the reader refuses infinities and NaN), so the real kinds keep NaN as their unset mark.
class FieldValue {
 public:
  enum class Kind : std::uint8_t { Integer, Real, Vector, Interval, Box, Char, Array, String };

  static FieldValue integer(std::optional<std::int64_t> value) { return FieldValue(IntegerData{value}); }
  static FieldValue real(std::optional<double> value) { return FieldValue(RealData{value.value_or(kUnset)}); }
  // Present only when all three components were set.
  static FieldValue vector(std::optional<Triple> value) {
    return FieldValue(VectorData{value.value_or(Triple{kUnset, kUnset, kUnset})});
  }
  static FieldValue interval(std::optional<double> lo, std::optional<double> hi) {
    return FieldValue(IntervalData{{lo.value_or(kUnset), hi.value_or(kUnset)}});
  }
  static FieldValue box(const std::array<std::optional<double>, 6>& values);
  static FieldValue character(std::uint8_t byte) { return FieldValue(CharData{byte}); }
  static FieldValue array(std::vector<FieldValue> elements) { return FieldValue(ArrayData{std::move(elements)}); }
  static FieldValue string(std::string text) { return FieldValue(StringData{std::move(text)}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }

  // The content of a value of that kind; none for another kind, and for an unset value.
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_real() const;
  std::optional<Triple> as_vector() const;
  // Each bound with its own set state.
  std::array<std::optional<double>, 2> as_interval() const;
  std::array<std::optional<double>, 6> as_box() const;
  std::optional<std::uint8_t> as_char() const;
  // The elements of an Array; null for any other kind.
  const std::vector<FieldValue>* as_array() const;
  const std::string* as_string() const;

  friend bool operator==(const FieldValue& a, const FieldValue& b);

  // A short text for test failures: "Integer(Some(3))", "Array[2]", "String(\"ab\")".
  std::string debug_text() const;

 private:
  static constexpr double kUnset = __builtin_nan("");
  struct IntegerData { std::optional<std::int64_t> value; };
  struct RealData { double value; };
  struct VectorData { Triple value; };
  struct IntervalData { std::array<double, 2> bounds; };
  struct BoxData { std::vector<double> values; };  // six entries; boxes are rare, so kept off the node
  struct CharData { std::uint8_t byte; };
  struct ArrayData { std::vector<FieldValue> elements; };
  struct StringData { std::string text; };
  using Data = std::variant<IntegerData, RealData, VectorData, IntervalData, BoxData, CharData, ArrayData, StringData>;

  template <class D>
  explicit FieldValue(D data) : data_(std::move(data)) {}

  Data data_;
};

}  // namespace tessora::xt
