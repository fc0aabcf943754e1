/*
 * Turns a run of bytes into numbers, strings and typed field values through one cursor, position_,
 * which the reads share and move forward. In text mode a number is cut out by read_token and
 * checked by a strict parser; in the binary modes its bytes are put together in the order mode_
 * gives. read_field_value sits on top and picks the read by the descriptor's letter. Reads must
 * follow the order of the data, and a failed read may leave the cursor beyond the bytes it
 * refused, so nothing further can be read reliably after an error.
 */
#include "xt/token_source.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/text.hpp"

namespace tessora::xt {
namespace {

constexpr const char* kEndsInBinaryValue = "the data ends inside a binary value";

std::string at_byte(std::size_t position) { return std::to_string(position); }

// Optional sign, then one or more digits; none on anything else or on overflow.
std::optional<std::int64_t> parse_integer(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    negative = token[0] == '-';
    i = 1;
  }
  // Catches the empty token and a lone sign, which the loop below would otherwise pass as 0.
  if (i == token.size()) return std::nullopt;
  // Accumulate negatively so that the most negative value fits.
  std::int64_t value = 0;
  for (; i < token.size(); ++i) {
    if (!is_ascii_digit(token[i])) return std::nullopt;
    // Each step shifts one decimal place and subtracts the digit: "128" runs 0, -1, -12, -128. The
    // builtins report overflow instead of wrapping, so a token that is too long ends here.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, token[i] - '0', &value)) {
      return std::nullopt;
    }
  }
  if (!negative) {
    // "9223372036854775808" fits as a negative but has no positive counterpart, and negating it
    // would overflow.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

// A decimal real (optional sign, digits with an optional point, optional exponent) or one of the
// words inf, infinity and nan in any letter case; none when the token is anything else.
std::optional<double> parse_real(std::string_view token) {
  std::string_view body = token;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    // from_chars takes no leading plus, so the sign is removed here and applied to the result at
    // the end.
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (!is_ascii_digit(body[0]) && body[0] != '.') {
    const double sign = negative ? -1.0 : 1.0;
    if (ascii_equal_ignoring_case(body, "inf") || ascii_equal_ignoring_case(body, "infinity")) return sign * HUGE_VAL;
    if (ascii_equal_ignoring_case(body, "nan")) return std::nan("");
    return std::nullopt;
  }
  // The grammar is checked here; from_chars then gives the correctly rounded value.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && is_ascii_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_ascii_digit(body[i])) ++i, ++digits;
  }
  // Digits are counted on both sides of the point together, so "5." and ".5" pass while "." does
  // not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_ascii_digit(body[i])) ++i, ++exponent_digits;
    // from_chars alone would read "1e" as 1 and stop at the letter; here an exponent without
    // digits spoils the whole token.
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity, underflow zero or a subnormal: strtod says which.
    const std::string copy(body);
    // from_chars leaves value untouched when the result is out of range. strtod needs a
    // terminating zero, which the view lacks, hence the copy.
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Plain ASCII is accepted without a conversion. From the first byte of 0x80 or more, the token
// counts as valid only if to_valid_utf8 returns it unchanged.
bool valid_utf8(std::string_view token) {
  for (char c : token) {
    if (static_cast<unsigned char>(c) >= 0x80) return to_valid_utf8(token) == token;
  }
  return true;
}

// String contents go through to_valid_utf8 and are kept, whereas read_token refuses a token that
// the same conversion would alter.
std::string lossy_text(std::span<const std::uint8_t> bytes) {
  return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// The result is a view into data_, not a copy, so it must not outlive the bytes the source was
// built on.
Result<std::string_view> TokenSource::read_token() {
  if (position_ >= data_.size()) return xt_error("the data ends before the terminator");
  const std::size_t start = position_;
  const auto* begin = data_.data() + start;
  const auto* space = static_cast<const std::uint8_t*>(std::memchr(begin, ' ', data_.size() - start));
  const std::size_t end = space ? static_cast<std::size_t>(space - data_.data()) : data_.size();
  // Reading "12 7" from 0 finds the space at 2, returns "12" and leaves the cursor at 3. The last
  // token may end with the data instead of a space.
  position_ = space ? end + 1 : end;
  // A space right at the cursor means two separators in a row or a cursor that is one byte off; it
  // is not skipped.
  if (end == start) return xt_error("an empty token at byte " + at_byte(start));
  const std::string_view token(reinterpret_cast<const char*>(begin), end - start);
  if (!valid_utf8(token)) return xt_error("a non-text token at byte " + at_byte(start));
  return token;
}

Result<std::optional<std::int64_t>> TokenSource::read_integer_token() {
  if (position_ < data_.size() && data_[position_] == '?') {
    // No space is consumed after the mark: in "?5 " the next read starts at the 5.
    ++position_;
    return std::optional<std::int64_t>();
  }
  const std::size_t start = position_;
  auto token = read_token();
  if (!token) return std::move(token).error();
  const auto value = parse_integer(*token);
  if (!value) return xt_error("expected an integer at byte " + at_byte(start) + ", read " + quoted_file_text(*token));
  if (*value == UNSET_INTEGER) return std::optional<std::int64_t>();
  return value;
}

Result<std::optional<double>> TokenSource::read_real_token() {
  if (position_ < data_.size() && data_[position_] == '?') {
    ++position_;
    return std::optional<double>();
  }
  const std::size_t start = position_;
  auto token = read_token();
  if (!token) return std::move(token).error();
  const auto value = parse_real(*token);
  if (!value) return xt_error("expected a real at byte " + at_byte(start) + ", read " + quoted_file_text(*token));
  // parse_real accepts the words for infinity and NaN, and a huge exponent such as 1e999 becomes
  // an infinity. They are refused here, with a message of their own.
  if (!std::isfinite(*value)) return xt_error("a non-finite real at byte " + at_byte(start));
  // Exact comparison works because the marker, -3.14158e13, is a whole number below 2^53 in size,
  // which a double holds without rounding.
  if (*value == UNSET_REAL) return std::optional<double>();
  return value;
}

// Callers pass a width of 2 or 4. Big-endian bytes 80 04 give 0x8004, or 32772, which as a signed
// 16-bit value is -32764, the unset marker. On failure the cursor stays where it was.
Result<std::int64_t> TokenSource::read_binary_integer(std::size_t width) {
  if (remaining() < width) return xt_error(kEndsInBinaryValue);
  const std::uint8_t* p = data_.data() + position_;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // The most significant byte must come first into the shift, so little-endian data is walked
    // from its last byte back.
    const std::uint8_t byte = mode_ == TokenMode::LittleEndian ? p[width - 1 - i] : p[i];
    bits = bits << 8 | byte;
  }
  position_ += width;
  // The cast to the narrow type restores the sign; without it a 16-bit -1 would come out as 65535.
  if (width == 2) return static_cast<std::int64_t>(static_cast<std::int16_t>(bits));
  return static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
}

Result<std::optional<std::int64_t>> TokenSource::read_short() {
  if (text()) return read_integer_token();
  auto value = read_binary_integer(2);
  if (!value) return std::move(value).error();
  if (*value == UNSET_INTEGER) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(*value);
}

Result<std::optional<std::int64_t>> TokenSource::read_int() {
  if (text()) return read_integer_token();
  auto value = read_binary_integer(4);
  if (!value) return std::move(value).error();
  // The 32-bit form uses the same marker as the 16-bit one, so a stored -32764 cannot be told from
  // an unset value.
  if (*value == UNSET_INTEGER) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(*value);
}

Result<std::int64_t> TokenSource::read_index() {
  if (text()) {
    auto value = read_integer_token();
    if (!value) return std::move(value).error();
    return value->value_or(0);
  }
  const std::size_t start = position_;
  auto first = read_binary_integer(2);
  if (!first) return std::move(first).error();
  const std::int64_t b = *first;
  // Null is written as 1. A bare zero is never written: meeting one means the reader has lost
  // its place, which reading it as null would hide.
  if (b == 0) return xt_error("a pointer at byte " + at_byte(start) + " is 0, which no writer emits");
  if (b > 0) return b - 1;
  auto second = read_binary_integer(2);
  if (!second) return std::move(second).error();
  // The first word carries the remainder and the second the multiple: b = -3 and h = 2 give 2 *
  // 32767 + 2 = 65536. The arithmetic is 64-bit, so two 16-bit words cannot overflow it.
  return *second * 32767 + (-b - 1);
}

Result<std::string> TokenSource::read_string() {
  std::int64_t length = 0;
  if (text()) {
    auto value = read_integer_token();
    if (!value) return std::move(value).error();
    if (!*value) return xt_error("a string length is unset");
    length = **value;
    // read_string_body takes a length of zero or less as an empty string, so a negative one has to
    // be stopped here.
    if (length < 0) return xt_error("string length " + std::to_string(length) + " is negative");
  } else {
    auto byte = read_byte("the data ends inside a byte");
    if (!byte) return std::move(byte).error();
    length = *byte;
  }
  if (static_cast<std::uint64_t>(length) > remaining()) {
    return xt_error("string length " + std::to_string(length) + " runs past the end of the data");
  }
  return read_string_body(length);
}

Result<std::string> TokenSource::read_string_body(std::int64_t length) {
  if (length <= 0) return std::string();
  const auto n = static_cast<std::uint64_t>(length);
  if (!text()) {
    if (n > remaining()) return xt_error("the data ends inside a string");
    // n counts stored bytes, so the cursor moves by n even if the converted text has another
    // length.
    std::string body = lossy_text(data_.subspan(position_, n));
    position_ += n;
    return body;
  }
  // Each raw byte adds at least one byte to the buffer, so the loop ends within n raw bytes.
  std::string buffer;
  // In text the length counts decoded bytes, not raw ones. With length 5, the four raw bytes a\3b
  // decode to "a", three spaces and "b", and the loop stops there.
  while (buffer.size() < n) {
    if (position_ >= data_.size()) return xt_error("the data ends inside a string");
    const std::uint8_t byte = data_[position_++];
    if (byte != '\\') {
      buffer.push_back(static_cast<char>(byte));
      continue;
    }
    if (position_ >= data_.size()) return xt_error("the data ends inside a string escape");
    const std::uint8_t next = data_[position_++];
    switch (next) {
      case '0': buffer.push_back('\0'); break;
      case '\\': buffer.push_back('\\'); break;
      case 'n': buffer.push_back('\n'); break;
      case 'r': buffer.push_back('\r'); break;
      default:
        // A digit from 1 to 9 stands for a run of that many spaces.
        if (next >= '1' && next <= '9') {
          buffer.append(static_cast<std::size_t>(next - '0'), ' ');
        } else {
          // An unknown escape is kept as it stands, backslash included.
          buffer.push_back('\\');
          buffer.push_back(static_cast<char>(next));
        }
    }
  }
  // The last escape can overshoot: with length 2, \5 appends five spaces, of which two are kept.
  // The loop leaves only at n or more, so this never pads.
  buffer.resize(n);
  return to_valid_utf8(buffer);
}

Result<std::string> TokenSource::read_header_string(int width) {
  if (text()) return read_string();
  // A width other than 4 is read as 2.
  auto length = read_binary_integer(width == 4 ? 4 : 2);
  if (!length) return std::move(length).error();
  if (*length < 0) return xt_error("a header string length " + std::to_string(*length) + " is negative");
  const auto n = static_cast<std::uint64_t>(*length);
  if (n > remaining()) return xt_error("a header string runs past the end of the data");
  std::string body = lossy_text(data_.subspan(position_, n));
  position_ += n;
  return body;
}

Result<std::uint8_t> TokenSource::read_byte(const char* missing) {
  if (position_ >= data_.size()) return xt_error(missing);
  return data_[position_++];
}

// The unset marker comes back as an ordinary number, and callers compare with UNSET_REAL
// themselves.
Result<double> TokenSource::read_double() {
  if (remaining() < 8) return xt_error(kEndsInBinaryValue);
  const std::size_t start = position_;
  const std::uint8_t* p = data_.data() + start;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t byte = mode_ == TokenMode::LittleEndian ? p[7 - i] : p[i];
    bits = bits << 8 | byte;
  }
  position_ += 8;
  // An IEEE 754 double with all eleven exponent bits set is an infinity or a NaN. The test runs on
  // the bits, before a double is made of them.
  if ((bits >> 52 & 0x7FF) == 0x7FF) return xt_error("a non-finite real at byte " + at_byte(start));
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

namespace {

// `count` reals of a vector, interval or box: binary doubles, or text tokens each possibly '?'.
template <std::size_t N>
Result<std::array<std::optional<double>, N>> read_reals(TokenSource& source) {
  std::array<std::optional<double>, N> values;
  for (auto& value : values) {
    if (source.text()) {
      auto real = source.read_real_token();
      if (!real) return std::move(real).error();
      value = *real;
    } else {
      auto real = source.read_double();
      if (!real) return std::move(real).error();
      // A marker leaves the element empty, matching what read_real_token gives for text.
      if (*real != UNSET_REAL) value = *real;
    }
  }
  return values;
}

// A text '?' in place of a whole vector, interval or box: consumed alone.
bool take_text_unset(TokenSource& source) {
  // The text test must come first: a big-endian 1.0 starts with byte 0x3F, which is also '?'. The
  // remaining test guards the index into the data.
  if (!source.text() || source.remaining() == 0 || source.data()[source.position()] != '?') return false;
  (void)source.read_byte("");
  return true;
}

Result<FieldValue> integer_value(Result<std::optional<std::int64_t>> value) {
  if (!value) return std::move(value).error();
  return FieldValue::integer(*value);
}

}  // namespace

Result<FieldValue> read_field_value(TokenSource& source, const FieldDescriptor& descriptor) {
  const bool text = source.text();
  switch (descriptor.letter) {
    case 'd':
    case 't':
      return integer_value(text ? source.read_integer_token() : source.read_int());
    case 'n':
    case 'w':
      return integer_value(text ? source.read_integer_token() : source.read_short());
    case 'u': {
      if (text) return integer_value(source.read_integer_token());
      auto byte = source.read_byte("the data ends inside a byte field");
      if (!byte) return std::move(byte).error();
      return FieldValue::integer(*byte);
    }
    case 'p': {
      // Text goes to the token reader rather than read_index, so an unset pointer stays unset
      // instead of turning into 0.
      if (text) return integer_value(source.read_integer_token());
      auto index = source.read_index();
      if (!index) return std::move(index).error();
      return FieldValue::integer(*index);
    }
    case 'f': {
      if (text) {
        auto real = source.read_real_token();
        if (!real) return std::move(real).error();
        return FieldValue::real(*real);
      }
      auto real = source.read_double();
      if (!real) return std::move(real).error();
      return FieldValue::real(*real == UNSET_REAL ? std::nullopt : std::optional<double>(*real));
    }
    case 'v':
    case 'h': {
      if (take_text_unset(source)) return FieldValue::vector(std::nullopt);
      auto reals = read_reals<3>(source);
      if (!reals) return std::move(reals).error();
      const auto& r = *reals;
      // One unset component makes the whole vector unset, while intervals and boxes below keep
      // each bound optional by itself.
      if (!r[0] || !r[1] || !r[2]) return FieldValue::vector(std::nullopt);
      return FieldValue::vector(Triple{*r[0], *r[1], *r[2]});
    }
    case 'i': {
      if (take_text_unset(source)) return FieldValue::interval(std::nullopt, std::nullopt);
      auto reals = read_reals<2>(source);
      if (!reals) return std::move(reals).error();
      return FieldValue::interval((*reals)[0], (*reals)[1]);
    }
    case 'b': {
      if (take_text_unset(source)) return FieldValue::box({});
      auto reals = read_reals<6>(source);
      if (!reals) return std::move(reals).error();
      return FieldValue::box(*reals);
    }
    case 'c': {
      auto byte = source.read_byte("the data ends inside a character field");
      if (!byte) return std::move(byte).error();
      return FieldValue::character(*byte);
    }
    // Both encodings yield a character: text passes its byte on as read, and binary 1 and 0 become
    // 'T' and 'F'.
    case 'l': {
      if (text) {
        auto byte = source.read_byte("the data ends inside a character field");
        if (!byte) return std::move(byte).error();
        return FieldValue::character(*byte);
      }
      auto byte = source.read_byte("the data ends inside a logical field");
      if (!byte) return std::move(byte).error();
      if (*byte > 1) return xt_error("a logical byte " + std::to_string(*byte) + ", expected 0 or 1");
      return FieldValue::character(*byte == 1 ? 'T' : 'F');
    }
    default:
      // Without a layout the field's size is unknown, so it cannot be skipped to reach the fields
      // after it.
      return xt_error("the base schema layout of this field is not known (it is deleted in every schema seen)");
  }
}

}  // namespace tessora::xt
