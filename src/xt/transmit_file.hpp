// A parsed transmit file: its header, its nodes in file order and the lookup of nodes by index,
// with the accessors that read a node's fields by name. Everything above the reader (geometry
// decoding, attributes, the body translator, the SolidWorks import) reads transmit data only
// through these.
//
// Threads: a TransmitFile is immutable once parsed. It owns its node types and nothing in it
// changes on read, so one file may be read from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "xt/field_value.hpp"
#include "xt/schema.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct Node {
  // Shared with every node of the same type code in the file, and owned by the file.
  const NodeType* type = nullptr;
  // 1 to 4294967295, unique within the file; pointer values use 0 for no node.
  std::uint32_t index = 0;
  // One value per field of the type, in the layout's order.
  std::vector<FieldValue> values;

  const std::string& type_name() const { return type->name; }
  // The value of the first field with exactly that name; null when the layout has none.
  const FieldValue* field(std::string_view name) const;
};

class TransmitFile {
 public:
  TransmitFile() = default;
  // Nodes point at node types the file owns: a file moves, it is never copied.
  TransmitFile(TransmitFile&&) = default;
  TransmitFile& operator=(TransmitFile&&) = default;
  TransmitFile(const TransmitFile&) = delete;
  TransmitFile& operator=(const TransmitFile&) = delete;

  HeaderFields header_fields;
  std::string header_string;
  std::string schema_name;
  bool partition = false;          // the header string contains "(partition)"
  std::int64_t user_field_size = 0;
  std::vector<Node> nodes;
  std::unordered_map<std::uint32_t, std::uint32_t> position_by_index;
  std::vector<std::unique_ptr<const NodeType>> node_types;
};

// Reads the part data after the framing: header string, schema name, layout source, user-field
// size, then every node up to the terminator.
Result<TransmitFile> read_node_table(HeaderFields header_fields, TokenSource& source);

// The node with that index; null for 0 and for an index the file does not hold.
const Node* node_by_index(const TransmitFile& file, std::uint32_t index);

// Field accessors: the first field of the node's type with exactly that name. They never fail: a
// missing field, an unset value or a value of another kind gives the empty answer.
std::optional<std::int64_t> field_int(const Node& node, std::string_view name);
// A set, positive integer's low 32 bits; 0 otherwise.
std::uint32_t field_pointer(const Node& node, std::string_view name);
const Node* field_node(const TransmitFile& file, const Node& node, std::string_view name);
std::optional<double> field_real(const Node& node, std::string_view name);
std::optional<Triple> field_vector(const Node& node, std::string_view name);
std::optional<std::uint8_t> field_char(const Node& node, std::string_view name);
// True for 'T', false for any other byte.
std::optional<bool> field_logical(const Node& node, std::string_view name);
std::optional<std::string> field_string(const Node& node, std::string_view name);
// Each element's integer when set, else 0; signed, unchecked.
std::vector<std::int64_t> field_pointer_array(const Node& node, std::string_view name);
// Each element's real when set, else NaN.
std::vector<double> field_real_array(const Node& node, std::string_view name);
// Each element's vector; none for unset elements and elements of another kind.
std::vector<std::optional<Triple>> field_vector_array(const Node& node, std::string_view name);

}  // namespace tessora::xt
