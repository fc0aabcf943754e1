// Node layouts: how the fields of each node type are found for one file. A file describes its
// layouts as edits of the base schema 13006 embedded in its part data, uses the base schema
// unchanged, or was written with one of four older schemas whose layouts the program stores as
// edit texts in the same language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "xt/field_value.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {

// The layout of one node type within one file.
struct NodeType {
  std::uint16_t code = 0;
  std::string name;
  std::vector<FieldDescriptor> fields;

  // The position of the first field with exactly that name.
  std::optional<std::size_t> field_position(std::string_view field_name) const;
};

inline constexpr std::int64_t kBaseSchema = 13006;
// The older schemas whose layouts are stored, in the order messages list them.
inline constexpr std::int64_t kBuiltinSchemas[] = {12006, 25001, 26105, 30100};

struct LayoutSource {
  enum class Kind : std::uint8_t {
    EmbeddedDeltas,  // each type's description precedes its first node in the part data
    BaseSchema,      // every layout is the base class of its code
    BuiltinSchema,   // every layout comes from the stored edit text of `schema`
  };
  Kind kind = Kind::BaseSchema;
  std::int64_t schema = kBaseSchema;
};

// Decides from the schema name how layouts are found; for embedded deltas it reads the one value
// that follows the name.
Result<LayoutSource> choose_layout_source(std::string_view schema_name, TokenSource& source);

// The layout of a code at its first node. `source` is positioned after the type code; only
// embedded deltas read from it.
Result<NodeType> node_type_for(const LayoutSource& layout, std::uint16_t code, TokenSource& source);

// The base class of the code, unchanged.
Result<NodeType> base_node_type(std::uint16_t code);

// The description at the source's position: an edit of the base class, or a new type.
Result<NodeType> read_schema_edit(TokenSource& source, std::uint16_t code);

// One field of a description: name, pointer class, element count and type. `node_type` names
// the type being described in its messages ("node type 14 (FACE)").
Result<FieldDescriptor> read_field_description(TokenSource& source, std::string_view node_type);

// How a message names a field of a node type: "FACE field sense". An empty field name, which no
// writer gives, is named as a sign that the schema was misread.
std::string field_subject(std::string_view node_type, std::string_view field_name);

// The layout from the stored edit text of a built-in schema.
Result<NodeType> builtin_node_type(std::int64_t schema, std::uint16_t code);

// The stored edit text of a code under a built-in schema, or none.
std::optional<std::string_view> builtin_layout_text(std::int64_t schema, std::int64_t code);

}  // namespace tessora::xt
