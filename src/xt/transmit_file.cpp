/*
 * Parses the node section of a transmit file into a TransmitFile and answers lookups on the result
 * by node index and field name. read_node_table drives the parse: it takes the header values in
 * their fixed order, then loops over nodes, handing each to read_node_body, which in turn calls
 * read_field for each field of the type's layout. All of them advance one shared TokenSource, so
 * data that nobody needs must still be consumed for the next read to start in the right place. A
 * failure at any step ends the parse with an error, and no partial file is returned. The accessors
 * work on parsed nodes through Node::field.
 */
#include "xt/transmit_file.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace tessora::xt {
namespace {

// Node types that carry the file's user fields after their own.
constexpr std::uint16_t kUserFieldCodes[] = {10, 11, 12, 13, 14,  15,  16,  17,  18,  19,  29,  30,  31,  32,
                                             38, 50, 51, 52, 53,  54,  56,  60,  67,  68,  70,  80,  81,  90,
                                             100, 120, 124, 130, 133, 134, 137, 200, 201, 222};

bool carries_user_fields(std::int64_t code) {
  return std::find(std::begin(kUserFieldCodes), std::end(kUserFieldCodes), code) != std::end(kUserFieldCodes);
}

// The fewest bytes one element of a field can take, so that a reservation never exceeds a few
// times the data that is left.
std::size_t smallest_element(char letter, TokenMode mode) {
  // A text token can be as short as one character, whatever the field's letter.
  if (mode == TokenMode::Text) return 1;
  switch (letter) {
    case 'd':
    case 't': return 4;
    case 'n':
    case 'w':
    case 'p': return 2;
    case 'f': return 8;
    case 'v':
    case 'h': return 24;
    case 'i': return 16;
    case 'b': return 48;
    default: return 1;
  }
}

// Gives one of three shapes: a single value for a scalar, one string for a variable run of 'c',
// and an array for the rest. variable_length matters only for variable fields; the caller passes 0
// when the type has none.
Result<FieldValue> read_field(TokenSource& source, const FieldDescriptor& field, std::int64_t variable_length) {
  if (field.count_kind == CountKind::Scalar) return read_field_value(source, field);
  if (field.count_kind == CountKind::Variable && field.letter == 'c') {
    auto text = source.read_string_body(variable_length);
    if (!text) return std::move(text).error();
    return FieldValue::string(std::move(*text));
  }
  // The cast cannot wrap, because read_node_body has already refused negative lengths.
  const std::uint64_t count =
      field.count_kind == CountKind::Variable ? static_cast<std::uint64_t>(variable_length) : field.count;
  std::vector<FieldValue> elements;
  // The count is only a claim by the file, so the reservation is capped by the data left: 1000
  // elements of 'v' with 240 binary bytes remaining reserve room for 240 / 24 = 10. The loop below
  // still asks for all 1000 and stops at the first failed read.
  elements.reserve(std::min<std::uint64_t>(count, source.remaining() / smallest_element(field.letter, source.mode())));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto value = read_field_value(source, field);
    if (!value) return std::move(value).error();
    elements.push_back(std::move(*value));
  }
  return FieldValue::array(std::move(elements));
}

// Steps of one node whose failures carry the node prefix: variable length, index, values and
// user fields.
Result<Node> read_node_body(TokenSource& source, const NodeType& type, std::int64_t user_field_size) {
  std::int64_t variable_length = 0;
  // The length is stored ahead of the node index although it belongs to the last field, so it is
  // read here and held until the field loop gets there.
  if (!type.fields.empty() && type.fields.back().count_kind == CountKind::Variable) {
    auto length = source.read_int();
    if (!length) return std::move(length).error();
    // Two layers are checked: the result says whether the read worked, the optional inside it
    // whether the value is set.
    if (!*length) return xt_error("a variable length is unset");
    variable_length = **length;
    if (variable_length < 0) return xt_error("variable length " + std::to_string(variable_length) + " is negative");
    // An element takes at least one byte, so a length above the bytes left can be refused before
    // any value is read.
    if (static_cast<std::uint64_t>(variable_length) > source.remaining()) {
      return xt_error("variable length " + std::to_string(variable_length) + " runs past the end of the data");
    }
  }
  auto index = source.read_index();
  if (!index) return std::move(index).error();
  // Zero is kept for "no node", and the upper bound makes the narrowing below lossless: 4294967296
  // is refused here instead of turning into 0.
  if (*index < 1 || *index > std::numeric_limits<std::uint32_t>::max()) {
    return xt_error("node index " + std::to_string(*index) + " is invalid");
  }

  Node node{&type, static_cast<std::uint32_t>(*index), {}};
  node.values.reserve(type.fields.size());
  // Exactly one value is appended per field, in layout order; Node::field relies on this to use a
  // field's position as the index into values.
  for (const FieldDescriptor& field : type.fields) {
    auto value = read_field(source, field, variable_length);
    if (!value) return xt_error(field_subject(quoted_file_text(type.name), field.name) + ": " + value.error().message());
    node.values.push_back(std::move(*value));
  }
  // User fields are read and dropped. Skipping the reads would leave the source inside this node,
  // and the next node type would be taken from its user data.
  if (user_field_size > 0 && carries_user_fields(type.code)) {
    for (std::int64_t i = 0; i < user_field_size; ++i) {
      if (source.text()) {
        auto ignored = source.read_integer_token();
        if (!ignored) return std::move(ignored).error();
      } else {
        auto ignored = source.read_int();
        if (!ignored) return std::move(ignored).error();
      }
    }
  }
  return node;
}

}  // namespace

// Needs a non-null type. The pointer returned refers into values, so it lasts only as long as that
// vector is left unchanged.
const FieldValue* Node::field(std::string_view name) const {
  const auto position = type->field_position(name);
  if (!position || *position >= values.size()) return nullptr;
  return &values[*position];
}

Result<TransmitFile> read_node_table(HeaderFields header_fields, TokenSource& source) {
  TransmitFile file;
  file.header_fields = std::move(header_fields);
  auto header_string = source.read_header_string(2);
  if (!header_string) return std::move(header_string).error();
  if (header_string->find("(deltas)") != std::string::npos) {
    return xt_error("this is a Parasolid partition's deltas (its rollback history), which holds no bodies");
  }
  // Must come before the string is moved out on the next line.
  file.partition = header_string->find("(partition)") != std::string::npos;
  file.header_string = std::move(*header_string);
  auto schema_name = source.read_header_string(4);
  if (!schema_name) return std::move(schema_name).error();
  file.schema_name = std::move(*schema_name);
  auto layout = choose_layout_source(file.schema_name, source);
  if (!layout) return std::move(layout).error();
  auto user_fields = source.read_int();
  if (!user_fields) return std::move(user_fields).error();
  // An unset, zero or negative size becomes 0, which turns off the user-field loop in
  // read_node_body.
  file.user_field_size = user_fields->has_value() && **user_fields > 0 ? **user_fields : 0;

  // Node types by code, filled at the first node of each code.
  std::vector<const NodeType*> types_by_code;
  for (;;) {
    // Taken before the type code is read, so that error messages point at the node's first byte.
    const std::size_t start = source.position();
    auto code_value = source.text() ? source.read_integer_token() : source.read_short();
    if (!code_value) return std::move(code_value).error();
    if (!*code_value) return xt_error("a node type is unset");
    const std::int64_t code = **code_value;
    // Type 1 followed by index 0 ends the table, and this is the only successful way out of the
    // loop.
    if (code == 1) {
      auto terminator = source.read_index();
      if (!terminator) return std::move(terminator).error();
      if (*terminator != 0) {
        return xt_error("node type 1 at byte " + std::to_string(start) + " is not followed by the terminating 0");
      }
      if (file.nodes.empty()) return xt_error("the file holds no nodes");
      return file;
    }
    // Keeps the cast lossless and limits types_by_code to 65536 entries.
    if (code < 0 || code > 65535) {
      return xt_error("node type " + std::to_string(code) + " at byte " + std::to_string(start) + " is out of range");
    }
    const auto code16 = static_cast<std::uint16_t>(code);
    // Grows to the highest code seen so far: code 70 needs 71 entries.
    if (types_by_code.size() <= code16) types_by_code.resize(code16 + 1u, nullptr);
    if (!types_by_code[code16]) {
      // Called once per code, with the source just past the type code and before any of the node's
      // own data is read.
      auto type = node_type_for(*layout, code16, source);
      if (!type) return std::move(type).error();
      // Each type has its own heap allocation, so the raw pointers held by nodes and types_by_code
      // stay valid when node_types grows or the file is moved.
      file.node_types.push_back(std::make_unique<const NodeType>(std::move(*type)));
      types_by_code[code16] = file.node_types.back().get();
    }
    auto node = read_node_body(source, *types_by_code[code16], file.user_field_size);
    if (!node) {
      return xt_error("node type " + std::to_string(code) + " at byte " + std::to_string(start) + ": " +
                      node.error().message());
    }
    const auto position = static_cast<std::uint32_t>(file.nodes.size());
    // emplace leaves an existing entry alone and reports it, so a repeated index fails the parse
    // rather than hiding the earlier node.
    if (!file.position_by_index.emplace(node->index, position).second) {
      return xt_error("node index " + std::to_string(node->index) + " appears twice");
    }
    file.nodes.push_back(std::move(*node));
  }
}

// The result points into file.nodes and is valid only while that vector is unchanged.
const Node* node_by_index(const TransmitFile& file, std::uint32_t index) {
  if (index == 0) return nullptr;
  const auto it = file.position_by_index.find(index);
  if (it == file.position_by_index.end()) return nullptr;
  return &file.nodes[it->second];
}

std::optional<std::int64_t> field_int(const Node& node, std::string_view name) {
  const FieldValue* value = node.field(name);
  return value ? value->as_integer() : std::nullopt;
}

std::uint32_t field_pointer(const Node& node, std::string_view name) {
  const auto value = field_int(node, name);
  // Unset, missing and negative values all collapse to 0; a caller that needs to tell them apart
  // or needs the sign uses field_int.
  if (!value || *value <= 0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value));
}

// Needs no check between the two steps, since field_pointer's 0 makes node_by_index return null.
const Node* field_node(const TransmitFile& file, const Node& node, std::string_view name) {
  return node_by_index(file, field_pointer(node, name));
}

std::optional<double> field_real(const Node& node, std::string_view name) {
  const FieldValue* value = node.field(name);
  return value ? value->as_real() : std::nullopt;
}

std::optional<Triple> field_vector(const Node& node, std::string_view name) {
  const FieldValue* value = node.field(name);
  return value ? value->as_vector() : std::nullopt;
}

std::optional<std::uint8_t> field_char(const Node& node, std::string_view name) {
  const FieldValue* value = node.field(name);
  return value ? value->as_char() : std::nullopt;
}

// Has three outcomes: a missing or unset field gives no value, which differs from false, so the
// caller decides what absence means.
std::optional<bool> field_logical(const Node& node, std::string_view name) {
  const auto byte = field_char(node, name);
  if (!byte) return std::nullopt;
  return *byte == 'T';
}

// Returns a copy, which may outlive the node.
std::optional<std::string> field_string(const Node& node, std::string_view name) {
  const FieldValue* value = node.field(name);
  const std::string* text = value ? value->as_string() : nullptr;
  if (!text) return std::nullopt;
  return *text;
}

namespace {

// A field that is present but not an array also gives null, so the array accessors below answer
// with an empty vector, not with one element.
const std::vector<FieldValue>* array_field(const Node& node, std::string_view name) {
  const FieldValue* value = node.field(name);
  return value ? value->as_array() : nullptr;
}

}  // namespace

std::vector<std::int64_t> field_pointer_array(const Node& node, std::string_view name) {
  std::vector<std::int64_t> out;
  if (const auto* elements = array_field(node, name)) {
    out.reserve(elements->size());
    // Unset elements keep their slot and signs survive: 7, unset, -4 gives 7, 0, -4.
    for (const FieldValue& e : *elements) out.push_back(e.as_integer().value_or(0));
  }
  return out;
}

std::vector<double> field_real_array(const Node& node, std::string_view name) {
  std::vector<double> out;
  if (const auto* elements = array_field(node, name)) {
    out.reserve(elements->size());
    // NaN holds the slot so that positions still match the file's; it compares unequal even to
    // itself, so test for it with std::isnan.
    for (const FieldValue& e : *elements) out.push_back(e.as_real().value_or(std::nan("")));
  }
  return out;
}

std::vector<std::optional<Triple>> field_vector_array(const Node& node, std::string_view name) {
  std::vector<std::optional<Triple>> out;
  if (const auto* elements = array_field(node, name)) {
    out.reserve(elements->size());
    // An empty optional is kept for an element without a vector, so the output has as many entries
    // as the field.
    for (const FieldValue& e : *elements) out.push_back(e.as_vector());
  }
  return out;
}

}  // namespace tessora::xt
