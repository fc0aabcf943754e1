// The cursor that reads transmit-file part data in its three encodings: binary with big- or
// little-endian numbers, and text. Every read checks the bytes left before it looks at them and
// returns an error text instead of reading past the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "xt/field_value.hpp"

namespace tessora::xt {

enum class TokenMode : std::uint8_t { BigEndian, LittleEndian, Text };

// The reader's failures are texts about the file's content.
inline Error xt_error(std::string message) { return Error(ErrorKind::InvalidData, std::move(message)); }

class TokenSource {
 public:
  TokenSource(std::span<const std::uint8_t> data, TokenMode mode, std::size_t position = 0)
      : data_(data), position_(position), mode_(mode) {}

  TokenMode mode() const { return mode_; }
  bool text() const { return mode_ == TokenMode::Text; }
  // The offset of the next unread byte: the number that messages give after "at byte".
  std::size_t position() const { return position_; }
  std::size_t length() const { return data_.size(); }
  std::size_t remaining() const { return data_.size() - position_; }
  std::span<const std::uint8_t> data() const { return data_; }

  // Text only: the bytes up to the next space, the space consumed.
  Result<std::string_view> read_token();
  // Text only: '?' (that byte alone) or a signed 64-bit decimal; -32764 is unset.
  Result<std::optional<std::int64_t>> read_integer_token();
  // Text only: '?' or a finite decimal real; -3.14158e13 is unset.
  Result<std::optional<double>> read_real_token();

  // Binary: a signed 16- or 32-bit integer (-32764 unset). Text: read_integer_token.
  Result<std::optional<std::int64_t>> read_short();
  Result<std::optional<std::int64_t>> read_int();
  // Node indices, pointers and element counts. Binary: one word b (b > 0 gives b − 1; 0 is
  // refused), or a negative word followed by a second word h (h·32767 + (−b − 1)). Text: unset
  // gives 0.
  Result<std::int64_t> read_index();
  // Binary: one length byte. Text: an integer length token. Then the body.
  Result<std::string> read_string();
  // Binary: raw bytes. Text: characters with backslash escapes, nothing after them consumed.
  Result<std::string> read_string_body(std::int64_t length);
  // Binary: a 16- or 32-bit signed length (width 2 or 4), then raw bytes. Text: read_string.
  Result<std::string> read_header_string(int width);

  // One raw byte; `missing` is the text when the data has ended.
  Result<std::uint8_t> read_byte(const char* missing);
  // A binary double; infinities and NaN are refused.
  Result<double> read_double();

 private:
  Result<std::int64_t> read_binary_integer(std::size_t width);

  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
  TokenMode mode_;
};

// One value of a field, read by the descriptor's type letter (a single element: the caller
// reads Variable and Fixed fields element by element).
Result<FieldValue> read_field_value(TokenSource& source, const FieldDescriptor& descriptor);

}  // namespace tessora::xt
