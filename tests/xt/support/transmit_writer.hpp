// A writer of transmit files for tests: nodes given by type code, index and fields by name,
// written in text, neutral binary or little-endian typed binary, for the base schema 13006, for
// embedded schema edits and for the four stored schemas. The body translator and the SolidWorks
// import build their fixtures with it too.
//
// Layouts come from the reader's own tables (the base classes and the stored schema texts); an
// embedded edit's layout is worked out here from its instructions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xt/field_value.hpp"
#include "xt/schema.hpp"

namespace tessora::xt::testing {

enum class Form { Text, Neutral, TypedLittleEndian };
inline constexpr Form kAllForms[] = {Form::Text, Form::Neutral, Form::TypedLittleEndian};
const char* form_name(Form form);

// Writes primitive values of part data in one form, exactly as the reader expects them.
class PartWriter {
 public:
  explicit PartWriter(Form form) : form_(form) {}

  Form form() const { return form_; }
  bool text() const { return form_ == Form::Text; }
  const std::string& bytes() const { return out_; }
  std::size_t size() const { return out_.size(); }

  // Bytes exactly as given.
  void raw(std::string_view bytes) { out_ += bytes; }
  void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
  // Binary: a signed integer of `width` bytes (-32764 when unset). Text: a token or '?'.
  void integer(std::optional<std::int64_t> value, int width);
  // Binary: one or two 16-bit words. Text: a token.
  void index(std::int64_t value);
  // Binary: from now on `index` writes 0 as a bare zero word instead of 1, which no writer does
  // (the reader must refuse it).
  void write_null_as_zero() { null_as_zero_ = true; }
  // Binary: an IEEE double (-3.14158e13 when unset). Text: the shortest token or '?'.
  void real(std::optional<double> value);
  // Binary: a length byte and the bytes. Text: a length token and the escaped body.
  void string(std::string_view text);
  // Binary: a 16- or 32-bit length and the bytes. Text: as `string`.
  void header_string(std::string_view text, int width);
  // A string body of the exact length the reader is told separately.
  void string_body(std::string_view text);
  // One value of a field (one element for Variable and Fixed fields).
  void field_value(char letter, const FieldValue& value);
  // One field description of a schema edit.
  void field_description(const FieldDescriptor& field);

 private:
  void binary_integer(std::int64_t value, int width);
  void token(std::string_view token);

  Form form_;
  bool null_as_zero_ = false;
  std::string out_;
};

// Values for the fields of a node.
FieldValue integer(std::int64_t value);
FieldValue unset_integer();
FieldValue pointer(std::int64_t index);
FieldValue real(double value);
FieldValue unset_real();
FieldValue vec(double x, double y, double z);
FieldValue unset_vector();
FieldValue character(char c);
FieldValue logical(bool value);
FieldValue text(std::string value);
FieldValue reals(std::initializer_list<double> values);
FieldValue reals(const std::vector<double>& values);
FieldValue integers(std::initializer_list<std::int64_t> values);
FieldValue integers(const std::vector<std::int64_t>& values);
FieldValue pointers(std::initializer_list<std::int64_t> indices);

using Fields = std::vector<std::pair<std::string, FieldValue>>;

struct NodeSpec {
  std::uint16_t type = 0;
  std::uint32_t index = 0;
  // By name; fields not named get their default: 0 for integers and pointers, unset reals and
  // vectors, '+' for characters, 'F' for logicals, empty Variable fields.
  Fields fields;
  // Written in place of the length the Variable field's value implies.
  std::optional<std::int64_t> variable_length;
};

// How an embedded description states one type: an edit of the base class (instructions C, D,
// I and A, each I or A taking the next inserted field), the base class unchanged, or a new type.
struct SchemaEdit {
  bool unchanged = false;
  std::string instructions;  // without the closing Z, which is added
  std::vector<FieldDescriptor> inserted;
  std::optional<std::int64_t> declared;  // the field count written; default the resulting count
  // New types (codes the base schema lacks), and classes of the base schema described in full
  // like new types when a name is given.
  std::string new_name;
  std::vector<FieldDescriptor> new_fields;
};

FieldDescriptor scalar_field(std::string name, char letter);
FieldDescriptor variable_field(std::string name, char letter);
FieldDescriptor fixed_field(std::string name, char letter, std::uint32_t count);

struct TransmitSpec {
  Form form = Form::Neutral;
  // Text in front of the part data, up to and including its "**END_OF_HEADER" line.
  std::optional<std::string> text_header;
  std::string header_string = ": TRANSMIT FILE (partition) created by modeller version 2401264";
  // Three or more '_' and a last part 13006: embedded edits; otherwise the name's ending picks a
  // stored schema or the base schema.
  std::string schema_name = "SCH_2401264_20000_13006";
  std::int64_t user_field_size = 0;
  std::vector<NodeSpec> nodes;
  // Embedded descriptions by code; a base class without an entry is written unchanged (255).
  std::map<std::uint16_t, SchemaEdit> edits;
  // The terminator, written after the nodes; false leaves it off.
  bool terminate = true;
  // Binary: every 0 that `PartWriter::index` writes (null pointers, counts of scalar fields,
  // the terminator's 0) as a bare zero word, as misaligned data would show one.
  bool null_as_zero = false;
};

// A typical text header with its banner lines and the marker line.
std::string standard_text_header();

// The layout under which the writer writes nodes of a code.
NodeType layout_for(const TransmitSpec& spec, std::uint16_t code);

// The part data (everything after the form's prefix) and the whole file.
std::string write_part_data(const TransmitSpec& spec);
std::vector<std::uint8_t> write_transmit(const TransmitSpec& spec);

// The framing of part data: header, then 'T' and lines of at most 80 characters, or "PS" and the
// binary prefix of the form.
std::vector<std::uint8_t> frame_part_data(Form form, std::string_view part_data,
                                          const std::optional<std::string>& text_header = std::nullopt);

// The file's text as the test names it in failure messages.
std::string printable(const std::vector<std::uint8_t>& bytes);

}  // namespace tessora::xt::testing
