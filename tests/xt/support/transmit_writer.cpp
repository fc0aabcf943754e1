/*
 * Serialises a TransmitSpec to the bytes of a transmit file, in a text form, a big-endian form or
 * a little-endian form, so that tests can build inputs, including inconsistent ones.
 * write_transmit has write_part_data lay out the header strings and then the nodes, and
 * frame_part_data puts the form's leading bytes or line breaks round the result. Each node is
 * written by the layout that layout_for picks from the schema name and the class's edit, and
 * fields the node doesn't name get defaults. All output of the part data goes through one
 * PartWriter, which appends in call order, so the order of the calls is the format.
 */
#include "transmit_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "xt/base_schema.hpp"

namespace tessora::xt::testing {
namespace {

std::string shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return std::string(buffer, end);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The layout source the reader picks from a schema name.
LayoutSource::Kind layout_kind(const std::string& name, std::int64_t& schema) {
  // Three or more underscores mean the file describes its own layouts, whatever number the name
  // ends in, so this test has to come before the suffix search.
  if (std::count(name.begin(), name.end(), '_') >= 3) return LayoutSource::Kind::EmbeddedDeltas;
  for (std::int64_t s : kBuiltinSchemas) {
    // The underscore belongs to the suffix, so that a longer number which merely ends in the same
    // digits doesn't match. schema is changed only on this path; on the others the caller's value
    // stays.
    if (ends_with(name, "_" + std::to_string(s))) {
      schema = s;
      return LayoutSource::Kind::BuiltinSchema;
    }
  }
  return LayoutSource::Kind::BaseSchema;
}

NodeType base_layout(std::uint16_t code) {
  auto type = base_node_type(code);
  if (!type) throw std::invalid_argument("no base class for code " + std::to_string(code));
  return *type;
}

// The layout an embedded edit gives, worked out from its instructions.
NodeType edited_layout(std::uint16_t code, const SchemaEdit& edit) {
  // A class the base schema lacks, or one the edit renames, takes its fields whole from
  // new_fields; the instructions are not consulted.
  if (!base_schema_class(code) || !edit.new_name.empty()) return NodeType{code, edit.new_name, edit.new_fields};
  NodeType base = base_layout(code);
  if (edit.unchanged) return base;
  NodeType out{code, base.name, {}};
  std::size_t cursor = 0, inserted = 0;
  for (char step : edit.instructions) {
    if (step == 'C' && cursor < base.fields.size()) out.fields.push_back(base.fields[cursor++]);
    if (step == 'D') ++cursor;
    if ((step == 'I' || step == 'A') && inserted < edit.inserted.size()) out.fields.push_back(edit.inserted[inserted++]);
  }
  return out;
}

// Unset is used for the letters listed here that have an unset value. The remaining letters fall
// to 0, which for a pointer is the null index.
FieldValue default_value(const FieldDescriptor& field) {
  switch (field.letter) {
    case 'f': return FieldValue::real(std::nullopt);
    case 'v':
    case 'h': return FieldValue::vector(std::nullopt);
    case 'i': return FieldValue::interval(std::nullopt, std::nullopt);
    case 'b': return FieldValue::box({});
    case 'c': return FieldValue::character('+');
    case 'l': return FieldValue::character('F');
    default: return FieldValue::integer(0);
  }
}

FieldValue default_field(const FieldDescriptor& field) {
  switch (field.count_kind) {
    case CountKind::Scalar: return default_value(field);
    case CountKind::Variable:
      // A variable run of characters has to be a string rather than an array, because write_node
      // sends strings through string_body, which does the escaping in the text form. A fixed run
      // of characters is an array and goes out one element at a time.
      return field.letter == 'c' ? FieldValue::string("") : FieldValue::array({});
    case CountKind::Fixed: return FieldValue::array(std::vector<FieldValue>(field.count, default_value(field)));
  }
  return default_value(field);
}

// Counts characters or elements as held, before any escaping. A value that is neither gives 0.
std::int64_t length_of(const FieldValue& value) {
  if (const auto* s = value.as_string()) return static_cast<std::int64_t>(s->size());
  if (const auto* a = value.as_array()) return static_cast<std::int64_t>(a->size());
  return 0;
}

// Written once per class, straight after the type code of its first node. It must describe the
// same layout that layout_for gives, as the nodes that follow are written by that one.
void write_edit(PartWriter& w, std::uint16_t code, const SchemaEdit& edit) {
  const bool known = base_schema_class(code) != nullptr;
  const NodeType layout = edited_layout(code, edit);
  // For an unchanged known class 255 stands where the field count would be, and nothing follows
  // it. Otherwise the count is that of the layout after the edit. A declared value in the edit
  // overrides both, so a test can state a count that doesn't match the fields.
  const std::int64_t declared = edit.declared.value_or(edit.unchanged && known ? 255 : std::ssize(layout.fields));
  if (w.text()) {
    w.integer(declared, 2);
  } else {
    w.byte(static_cast<std::uint8_t>(declared));
  }
  if (!known || !edit.new_name.empty()) {
    w.string(edit.new_name);
    w.string(edit.new_name + " node");
    for (const auto& field : edit.new_fields) w.field_description(field);
    return;
  }
  if (edit.unchanged) return;
  std::size_t inserted = 0;
  for (char step : edit.instructions) {
    w.byte(static_cast<std::uint8_t>(step));
    if ((step == 'I' || step == 'A') && inserted < edit.inserted.size()) w.field_description(edit.inserted[inserted++]);
  }
  // Z closes the instruction list; it is added here, so an edit's instructions should not contain
  // it.
  w.byte('Z');
}

// Writes what follows the type code: the length if the layout ends in a variable field, the index,
// the fields in layout order, then the user fields. The node may name its fields in any order,
// since they are first sorted into layout positions over the defaults.
void write_node(PartWriter& w, const NodeType& layout, const NodeSpec& node, std::int64_t user_field_size) {
  std::vector<FieldValue> values;
  for (const auto& field : layout.fields) values.push_back(default_field(field));
  for (const auto& [name, value] : node.fields) {
    const auto position = layout.field_position(name);
    if (!position) throw std::invalid_argument(layout.name + " has no field " + name);
    values[*position] = value;
  }
  // Only the last field is checked, so a variable field has to stand at the end of its layout to
  // get a length. variable_length replaces the written number without changing how many elements
  // are written.
  if (!layout.fields.empty() && layout.fields.back().count_kind == CountKind::Variable) {
    w.integer(node.variable_length.value_or(length_of(values.back())), 4);
  }
  w.index(node.index);
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const auto& field = layout.fields[i];
    if (field.count_kind == CountKind::Scalar) {
      w.field_value(field.letter, values[i]);
    } else if (const auto* s = values[i].as_string()) {
      w.string_body(*s);
    } else if (const auto* elements = values[i].as_array()) {
      // The elements written are those the node supplied; for a fixed field the descriptor's count
      // only sizes the default.
      for (const auto& e : *elements) w.field_value(field.letter, e);
    } else {
      throw std::invalid_argument(layout.name + " field " + field.name + " needs an array");
    }
  }
  // User fields are filled with 1, 2, 3 and so on, so that a reader which skips too few or too
  // many of them shows up.
  for (std::int64_t i = 0; i < user_field_size; ++i) w.integer(i + 1, 4);
}

// Nodes of classes outside this list get no user fields, even when the header states a size above
// 0.
bool carries_user_fields(std::uint16_t code) {
  static const std::uint16_t codes[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 29, 30, 31, 32, 38, 50, 51, 52, 53,
                                        54, 56, 60, 67, 68, 70, 80, 81, 90, 100, 120, 124, 130, 133, 134, 137, 200,
                                        201, 222};
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

}  // namespace

const char* form_name(Form form) {
  switch (form) {
    case Form::Text: return "text";
    case Form::Neutral: return "neutral";
    case Form::TypedLittleEndian: return "typed";
  }
  return "?";
}

// Writes the low width bytes of the two's complement value: 258 in two bytes is 02 01
// little-endian and 01 02 otherwise. Higher bits are dropped without an error, so the caller must
// pick a width that holds the value.
void PartWriter::binary_integer(std::int64_t value, int width) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < width; ++i) {
    const int shift = form_ == Form::TypedLittleEndian ? 8 * i : 8 * (width - 1 - i);
    byte(static_cast<std::uint8_t>(bits >> shift));
  }
}

void PartWriter::token(std::string_view token) {
  out_ += token;
  out_ += ' ';
}

void PartWriter::integer(std::optional<std::int64_t> value, int width) {
  if (text()) {
    if (value) {
      token(std::to_string(*value));
    } else {
      // The question mark stands alone, without the space that token puts after a number.
      out_ += '?';
    }
    return;
  }
  binary_integer(value.value_or(UNSET_INTEGER), width);
}

// In the binary forms an index below 32767 is stored plus one, so that null is 1 and the largest
// fits a signed 16-bit number. A larger one takes two numbers, the first negative to announce the
// second: 40000 is 1 * 32767 + 7233, written as -7234 and then 1. With null_as_zero_ set, null
// alone is written as 0.
void PartWriter::index(std::int64_t value) {
  if (text()) return token(std::to_string(value));
  if (value == 0 && null_as_zero_) return binary_integer(0, 2);
  if (value < 32767) return binary_integer(value + 1, 2);
  binary_integer(-(value % 32767) - 1, 2);
  binary_integer(value / 32767, 2);
}

void PartWriter::real(std::optional<double> value) {
  if (text()) {
    if (value) {
      token(shortest(*value));
    } else {
      out_ += '?';
    }
    return;
  }
  const double v = value.value_or(UNSET_REAL);
  std::uint64_t bits;
  // Copying the bits into an integer lets binary_integer put the bytes of a real in the order of
  // the form, as it does for integers.
  std::memcpy(&bits, &v, sizeof bits);
  binary_integer(static_cast<std::int64_t>(bits), 8);
}

void PartWriter::string_body(std::string_view text_value) {
  if (!text()) return raw(text_value);
  // The text form is broken into lines by frame_part_data, so line ends inside a string are
  // escaped to stay distinct from those breaks. The backslash is doubled so that an escape can't
  // be confused with the same characters in the data.
  for (char c : text_value) {
    switch (c) {
      case '\\': out_ += "\\\\"; break;
      case '\0': out_ += "\\0"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      default: out_ += c;
    }
  }
}

// The length counts the characters before escaping: an a, a newline and a b give length 3, though
// four characters follow in text. In the binary forms the length is a single byte, so the string
// must not exceed 255.
void PartWriter::string(std::string_view text_value) {
  if (text()) {
    token(std::to_string(text_value.size()));
  } else {
    byte(static_cast<std::uint8_t>(text_value.size()));
  }
  string_body(text_value);
}

// width applies to the length in the binary forms only; the text form writes it as a decimal
// number like any other string's.
void PartWriter::header_string(std::string_view text_value, int width) {
  if (text()) return string(text_value);
  binary_integer(static_cast<std::int64_t>(text_value.size()), width);
  raw(text_value);
}

// The letter alone decides the encoding, so the value must be of the kind that letter reads. In
// text an unset value is one question mark; in binary it is the unset number, except for letters
// u, p, c and l, which fall back to 0, null, '+' and false.
void PartWriter::field_value(char letter, const FieldValue& value) {
  switch (letter) {
    case 'd':
    case 't': return integer(value.as_integer(), 4);
    case 'n':
    case 'w': return integer(value.as_integer(), 2);
    case 'u':
      if (text()) return integer(value.as_integer(), 1);
      return byte(static_cast<std::uint8_t>(value.as_integer().value_or(0)));
    case 'p':
      if (text()) return integer(value.as_integer(), 4);
      return index(value.as_integer().value_or(0));
    case 'f': return real(value.as_real());
    case 'v':
    case 'h': {
      const auto v = value.as_vector();
      // A wholly unset vector is one question mark in text but three unset reals in binary, where
      // the size is fixed. Intervals and boxes do the same, though one that is only partly unset
      // is written entry by entry in both.
      if (text() && !v) return raw("?");
      for (int i = 0; i < 3; ++i) real(v ? std::optional<double>((*v)[i]) : std::nullopt);
      return;
    }
    case 'i': {
      const auto v = value.as_interval();
      if (text() && !v[0] && !v[1]) return raw("?");
      for (const auto& bound : v) real(bound);
      return;
    }
    case 'b': {
      const auto v = value.as_box();
      if (text() && std::none_of(v.begin(), v.end(), [](auto b) { return b.has_value(); })) return raw("?");
      for (const auto& e : v) real(e);
      return;
    }
    case 'c': return byte(value.as_char().value_or('+'));
    case 'l': {
      const std::uint8_t c = value.as_char().value_or('F');
      if (text()) return byte(c);
      return byte(c == 'T' ? 1 : 0);
    }
    case 'X': return;  // no encoding: the reader refuses the field
    default: throw std::invalid_argument(std::string("no encoding for letter ") + letter);
  }
}

void PartWriter::field_description(const FieldDescriptor& field) {
  string(field.name);
  const bool is_pointer = field.letter == 'p';
  integer(is_pointer ? 12 : 0, 2);
  // 0 marks a scalar and 1 a variable array, so a fixed array is told apart by its count only from
  // 2 upwards.
  const std::int64_t count = field.count_kind == CountKind::Scalar ? 0 : field.count_kind == CountKind::Variable ? 1 : field.count;
  if (text()) {
    integer(count, 4);
  } else {
    // In binary the count takes the index encoding, so a fixed count of 3 is stored as 4, and a
    // scalar's 0 follows the null_as_zero_ setting.
    index(count);
  }
  // A pointer is identified by the number written above, so its letter is left out.
  if (!is_pointer) string(std::string(1, field.letter));
  if (field.count_kind == CountKind::Variable) byte('T');
}

FieldValue integer(std::int64_t value) { return FieldValue::integer(value); }
FieldValue unset_integer() { return FieldValue::integer(std::nullopt); }
// A pointer is held as a plain integer; it becomes an index only when field_value meets the letter
// p.
FieldValue pointer(std::int64_t index) { return FieldValue::integer(index); }
FieldValue real(double value) { return FieldValue::real(value); }
FieldValue unset_real() { return FieldValue::real(std::nullopt); }
FieldValue vec(double x, double y, double z) { return FieldValue::vector(Triple{x, y, z}); }
FieldValue unset_vector() { return FieldValue::vector(std::nullopt); }
FieldValue character(char c) { return FieldValue::character(static_cast<std::uint8_t>(c)); }
FieldValue logical(bool value) { return FieldValue::character(value ? 'T' : 'F'); }
FieldValue text(std::string value) { return FieldValue::string(std::move(value)); }
FieldValue reals(const std::vector<double>& values) {
  std::vector<FieldValue> out;
  for (double v : values) out.push_back(FieldValue::real(v));
  return FieldValue::array(std::move(out));
}
// The explicit vector selects the other overload; passing the list on as it is would call this
// function again.
FieldValue reals(std::initializer_list<double> values) { return reals(std::vector<double>(values)); }
FieldValue integers(const std::vector<std::int64_t>& values) {
  std::vector<FieldValue> out;
  for (std::int64_t v : values) out.push_back(FieldValue::integer(v));
  return FieldValue::array(std::move(out));
}
FieldValue integers(std::initializer_list<std::int64_t> values) { return integers(std::vector<std::int64_t>(values)); }
FieldValue pointers(std::initializer_list<std::int64_t> indices) { return integers(indices); }

FieldDescriptor scalar_field(std::string name, char letter) { return {std::move(name), letter, CountKind::Scalar, 0}; }
FieldDescriptor variable_field(std::string name, char letter) { return {std::move(name), letter, CountKind::Variable, 1}; }
FieldDescriptor fixed_field(std::string name, char letter, std::uint32_t count) {
  return {std::move(name), letter, CountKind::Fixed, count};
}

// The contents are fixed. The schema name, format and user field size given here don't follow the
// TransmitSpec, whose own values go into the part data.
std::string standard_text_header() {
  return "**ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz**************************\n"
         "**PARASOLID !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~0123456789**************************\n"
         "**PART1;\nMC=x86;\nAPPL=tests;\nFORMAT=text;\nGUISE=transmit;\n"
         "**PART2;\nSCH=SCH_2401264_20000;\nUSFLD_SIZE=0;\n"
         "**PART3;\n"
         "**END_OF_HEADER*****************************************************************\n";
}

// Must agree with what write_edit puts in the file. A class without an edit falls back to its base
// layout, and one that has no layout to fall back on throws invalid_argument.
NodeType layout_for(const TransmitSpec& spec, std::uint16_t code) {
  std::int64_t schema = kBaseSchema;
  switch (layout_kind(spec.schema_name, schema)) {
    case LayoutSource::Kind::EmbeddedDeltas: {
      const auto edit = spec.edits.find(code);
      return edit == spec.edits.end() ? base_layout(code) : edited_layout(code, edit->second);
    }
    case LayoutSource::Kind::BuiltinSchema: {
      auto type = builtin_node_type(schema, code);
      if (!type) throw std::invalid_argument(type.error().message());
      return *type;
    }
    case LayoutSource::Kind::BaseSchema: return base_layout(code);
  }
  return base_layout(code);
}

std::string write_part_data(const TransmitSpec& spec) {
  PartWriter w(spec.form);
  if (spec.null_as_zero) w.write_null_as_zero();
  w.header_string(spec.header_string, 2);
  w.header_string(spec.schema_name, 4);
  // Needed only as the output argument of layout_kind; the schema number is worked out again in
  // layout_for.
  std::int64_t schema = kBaseSchema;
  const bool embedded = layout_kind(spec.schema_name, schema) == LayoutSource::Kind::EmbeddedDeltas;
  if (embedded) w.integer(186, 2);
  w.integer(spec.user_field_size, 4);
  std::map<std::uint16_t, NodeType> seen;
  for (const NodeSpec& node : spec.nodes) {
    w.integer(node.type, 2);
    auto it = seen.find(node.type);
    // The edit goes out only before the first node of a class. Later nodes of that class reuse the
    // stored layout and have just their type code in front.
    if (it == seen.end()) {
      if (embedded) {
        const auto edit = spec.edits.find(node.type);
        write_edit(w, node.type, edit == spec.edits.end() ? SchemaEdit{.unchanged = true} : edit->second);
      }
      it = seen.emplace(node.type, layout_for(spec, node.type)).first;
    }
    write_node(w, it->second, node, carries_user_fields(node.type) ? spec.user_field_size : 0);
  }
  // The end is marked by type 1 with a null index. Without terminate the data stops right after
  // the last node, which gives a test a file that breaks off.
  if (spec.terminate) {
    w.integer(1, 2);
    w.index(0);
  }
  return w.bytes();
}

std::vector<std::uint8_t> frame_part_data(Form form, std::string_view part_data,
                                          const std::optional<std::string>& text_header) {
  // The header is put in front in any form, if one is given; without it the output starts at the
  // form's own leading bytes.
  std::string out = text_header.value_or("");
  switch (form) {
    case Form::Text: {
      // Lines of at most 80 characters that never end in a space, which the reader would drop.
      const std::string body = "T" + std::string(part_data);
      std::size_t start = 0;
      while (body.size() - start > 80) {
        // Backs up over trailing blanks, which then open the next line. With 100 characters and
        // spaces at positions 78 and 79, the first line gets 78 characters and the second 22. At
        // least one character is taken each time, so a long run of spaces can't stall the loop.
        std::size_t cut = start + 80;
        while (cut > start + 1 && (body[cut - 1] == ' ' || body[cut - 1] == '\r')) --cut;
        out.append(body, start, cut - start);
        out += '\n';
        start = cut;
      }
      out.append(body, start);
      out += '\n';
      break;
    }
    case Form::Neutral:
      // The length is given because the literal holds zero bytes, at which a plain conversion to
      // string would stop.
      out += std::string("PS\0\0", 4);
      out += part_data;
      break;
    case Form::TypedLittleEndian:
      out += std::string("PS\0\1\1\0\0", 7);
      out += part_data;
      break;
  }
  return {out.begin(), out.end()};
}

std::vector<std::uint8_t> write_transmit(const TransmitSpec& spec) {
  return frame_part_data(spec.form, write_part_data(spec), spec.text_header);
}

// Makes output readable in test messages: printable ASCII as it is, other bytes as two hex digits.
// A newline shows as its escape and also breaks the line, so text files keep their line structure.
// Backslashes in the data are not doubled, so the result can't be turned back into bytes with
// certainty.
std::string printable(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
    } else if (b == '\n') {
      out += "\\n\n";
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", b);
      out += buffer;
    }
  }
  return out;
}

}  // namespace tessora::xt::testing
