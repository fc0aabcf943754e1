/*
 * Works out which fields a node type has in a given file. The schema name settles whether layouts
 * come from edits embedded in the data, from the base schema, or from texts stored here, and
 * node_type_for then asks that source for one type code. Embedded edits and stored texts go
 * through the same parser, which copies, deletes and inserts fields against the base class.
 * Embedded edits are consumed from the caller's token source, so they must be read exactly where
 * the data has them; stored texts get a source of their own.
 */
#include "xt/schema.hpp"

#include <algorithm>
#include <span>

#include "base/text.hpp"
#include "xt/base_schema.hpp"

namespace tessora::xt {
namespace {

// A field count of 255 in text form, which read_schema_edit takes as the base class as it stands.
constexpr std::string_view kUnchanged = "255 ";

// Codes whose stored layout is the base class unchanged.
constexpr std::uint16_t kUnchanged30100[] = {13,  14,  15,  16,  17,  18,  29,  30,  31,  32,  40,  45,  50,
                                             51,  52,  53,  54,  56,  59,  60,  67,  68,  79,  80,  81,  82,
                                             83,  84,  89,  98,  124, 125, 126, 127, 128, 133, 134, 135, 136,
                                             137, 141, 163, 184};
constexpr std::uint16_t kUnchanged12006[] = {12, 13, 14, 15, 16, 17, 18, 19, 29, 30, 31, 50, 51, 74, 79, 81, 84};

struct StoredText {
  std::uint16_t code;
  std::string_view text;
};

// The pointer-class numbers inside the texts only mark pointer fields.
constexpr StoredText kTexts30100[] = {
    {12, "34 CCCCCCI4 mesh1006 0 I8 polyline1008 0 CCCCCCCDI5 owner1040 0 CCCCCCI13 boundary_mesh1006 0 "
         "I17 boundary_polyline1008 0 CCCA16 index_map_offset0 0 1 dA9 index_map82 0 A17 node_id_index_map82 0 "
         "A20 schema_embedding_map82 0 A5 child12 0 A14 lowest_node_id0 0 1 dA16 mesh_offset_data206 0 Z"},
    {19, "8 CCCCCCCA5 owner12 0 Z"},
    {38, "12 CCCCCCCCCCCA17 intersection_data204 0 Z"},
    {41, "3 CI8 term_use0 0 1 cCZ"},
    {70, "11 CI9 list_type0 0 1 uI10 notransmit0 0 1 lCCCDCCDI12 finger_index0 0 1 dI12 finger_block1012 0 CZ"},
    {74, "4 CI16 index_map_offset0 0 1 dCCZ"},
    {204, "2 17 INTERSECTION_DATA17 Intersection data7 uv_type0 0 1 u6 values0 1 1 fT"},
};
constexpr StoredText kTexts25001[] = {
    {12, "29 CCCCCCCCCCCCCDI5 owner12 0 CCCCCCCCCA16 index_map_offset0 0 1 dA9 index_map82 0 "
         "A17 node_id_index_map82 0 A20 schema_embedding_map82 0 A5 child12 0 A14 lowest_node_id0 0 1 dZ"},
    {38, kUnchanged},
    {41, kUnchanged},
};
constexpr StoredText kTexts26105[] = {
    {10, kUnchanged},
    {11, kUnchanged},
    {12, "30 CCCCCCCCCCCCCDI5 owner12 0 CCCCCCCCCA16 index_map_offset0 0 1 dA9 index_map82 0 "
         "A17 node_id_index_map82 0 A20 schema_embedding_map82 0 A5 child12 0 A14 lowest_node_id0 0 1 d"
         "A16 mesh_offset_data206 0 Z"},
    {100, kUnchanged},
};
// In type 80, "legal_owners0 13 1 l" is a fixed array of 13 elements of type l. "fields0 1 1 cT"
// has count 1, so it is of variable length, and T is the extra byte that such a description ends
// with.
constexpr StoredText kTexts12006[] = {
    {70, "12 CCCCDI9 list_type0 0 1 uCCDI10 last_block1012 0 CA12 finger_block1012 0 A12 finger_index0 0 1 d"
         "A10 notransmit0 0 1 lZ"},
    {80, "6 CCCCDDI12 legal_owners0 13 1 lDI6 fields0 1 1 cTZ"},
};

// A text of its own wins over the unchanged list. No result means that these tables do not know
// the code, which is not the same as unchanged.
std::optional<std::string_view> own_text(std::span<const StoredText> texts, std::span<const std::uint16_t> unchanged,
                                         std::int64_t code) {
  for (const auto& entry : texts) {
    if (entry.code == code) return entry.text;
  }
  if (std::find(unchanged.begin(), unchanged.end(), code) != unchanged.end()) return kUnchanged;
  return std::nullopt;
}

std::string text_of(std::int64_t value) { return std::to_string(value); }

// The range test must come before the cast: U+0163 cut down to one byte would be 0x63, the letter
// c, and pass.
bool is_type_letter(char32_t c) {
  return c < 0x80 && std::string_view("Xbcdfhilnptuvw").find(static_cast<char>(c)) != std::string_view::npos;
}

// The first code point of UTF-8 text (the text is valid: strings are repaired when read).
char32_t first_char(std::string_view text) {
  const auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) return b;
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0x7F >> (len + 1));
  for (std::size_t i = 1; i < len && i < text.size(); ++i) c = c << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
  return c;
}

// A base count of 0 means a single value, 1 a variable length, and anything above a fixed array,
// so 3 is three elements. read_field_description follows the same convention.
NodeType from_base_class(const BaseClass& base) {
  NodeType type{base.code, base.name, {}};
  type.fields.reserve(base.fields.size());
  for (const BaseField& f : base.fields) {
    const CountKind kind = f.count == 0 ? CountKind::Scalar : f.count == 1 ? CountKind::Variable : CountKind::Fixed;
    type.fields.push_back({f.name, f.letter, kind, f.count});
  }
  return type;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether the class's name stands at the source's position (the source is a copy: nothing is
// consumed).
bool names_class_at(TokenSource source, std::string_view class_name) {
  // A failed read counts as no match and its error is dropped; the caller then reads the same
  // bytes as an edit.
  auto name = source.read_string();
  return name && *name == class_name;
}

// How messages about a description name its node type: "node type 14 (FACE)".
std::string node_type_label(std::uint16_t code, std::string_view name) {
  const std::string label = "node type " + text_of(code);
  return name.empty() ? label : label + " (" + quoted_file_text(name) + ")";
}

// A type described in full: its name, a description (not kept) and `declared` fields.
Result<NodeType> read_type_description(TokenSource& source, std::uint16_t code, std::int64_t declared) {
  auto name = source.read_string();
  if (!name) return std::move(name).error();
  auto description = source.read_string();
  if (!description) return std::move(description).error();
  NodeType type{code, std::move(*name), {}};
  const std::string label = node_type_label(code, type.name);
  // `declared` alone says where the description stops, as no Z follows it: the stored text of type
  // 204 announces 2 fields and ends after the second, `values`.
  for (std::int64_t i = 0; i < declared; ++i) {
    auto field = read_field_description(source, label);
    if (!field) return std::move(field).error();
    type.fields.push_back(std::move(*field));
  }
  return type;
}

}  // namespace

std::optional<std::size_t> NodeType::field_position(std::string_view field_name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == field_name) return i;
  }
  return std::nullopt;
}

std::string field_subject(std::string_view node_type, std::string_view field_name) {
  // No writer leaves a field unnamed: an empty name is node data read as a description.
  if (field_name.empty()) return std::string(node_type) + " field with an empty name (the schema was misread)";
  return std::string(node_type) + " field " + quoted_file_text(field_name);
}

// Call this once on a source: with embedded deltas it takes a number out of it, and a second call
// would take whatever comes next.
Result<LayoutSource> choose_layout_source(std::string_view schema_name, TokenSource& source) {
  const auto underscores = std::count(schema_name.begin(), schema_name.end(), '_');
  // A name like SCH_A_B_13006 has three underscores, so its last part is the base that the edits
  // build on. SCH_A_13006 has two and falls through to the base schema itself.
  if (underscores >= 3) {
    const std::string_view base = schema_name.substr(schema_name.rfind('_') + 1);
    if (base != "13006") {
      return xt_error("the file's schema " + quoted_file_text(schema_name) + " is relative to base " +
                      quoted_file_text(base) + "; only base 13006 is known");
    }
    // The value is not needed, but it has to be read for the source to stand past it.
    auto ignored = source.read_short();
    if (!ignored) return std::move(ignored).error();
    return LayoutSource{LayoutSource::Kind::EmbeddedDeltas, kBaseSchema};
  }
  // The underscore belongs to the match, so that a name ending in _112006 is not taken for 12006.
  for (const std::int64_t schema : {12006, 25001, 26105, 30100}) {
    if (ends_with(schema_name, "_" + text_of(schema))) return LayoutSource{LayoutSource::Kind::BuiltinSchema, schema};
  }
  if (ends_with(schema_name, "_13006")) return LayoutSource{LayoutSource::Kind::BaseSchema, kBaseSchema};
  return xt_error("the file's schema " + quoted_file_text(schema_name) +
                  " carries no description of its layout; only files written with schema 13006 or "
                  "12006, 25001, 26105, 30100, or with embedded schema deltas (Parasolid V14 and later), are read");
}

// With embedded deltas the edit is taken out of `source`, so a second call for the same code would
// read into the data after it. The other two kinds leave `source` alone.
Result<NodeType> node_type_for(const LayoutSource& layout, std::uint16_t code, TokenSource& source) {
  switch (layout.kind) {
    case LayoutSource::Kind::EmbeddedDeltas: return read_schema_edit(source, code);
    case LayoutSource::Kind::BaseSchema: return base_node_type(code);
    case LayoutSource::Kind::BuiltinSchema: return builtin_node_type(layout.schema, code);
  }
  return base_node_type(code);
}

Result<NodeType> base_node_type(std::uint16_t code) {
  const BaseClass* base = base_schema_class(code);
  if (!base) {
    return xt_error("node type " + text_of(code) + " is not in the base schema and the file does not describe it");
  }
  return from_base_class(*base);
}

Result<FieldDescriptor> read_field_description(TokenSource& source, std::string_view node_type) {
  auto name = source.read_string();
  if (!name) return xt_error(std::string(node_type) + ": " + name.error().message());
  const std::string subject = field_subject(node_type, *name);
  auto failed = [&subject](const Error& error) { return xt_error(subject + ": " + error.message()); };

  auto pointer_class = source.read_short();
  if (!pointer_class) return failed(pointer_class.error());
  // An unset class counts like 0: the field is not a pointer.
  const bool pointer = pointer_class->has_value() && **pointer_class != 0;

  std::int64_t count = 0;
  if (source.text()) {
    auto value = source.read_integer_token();
    if (!value) return failed(value.error());
    if (!*value) return xt_error(subject + ": a field's element count is unset");
    count = **value;
  } else {
    auto value = source.read_index();
    if (!value) return failed(value.error());
    count = *value;
  }

  // A pointer field has no type string in the data, so its letter is set here; trying to read one
  // would swallow the tokens that follow.
  FieldDescriptor field{std::move(*name), 'p', CountKind::Scalar, 0};
  if (!pointer) {
    auto type = source.read_string();
    if (!type) return failed(type.error());
    // first_char reads the first byte without looking at the length, so an empty type has to stop
    // here.
    if (type->empty()) return xt_error(subject + " has an empty type");
    const char32_t letter = first_char(*type);
    if (!is_type_letter(letter)) return xt_error(subject + " has unknown type " + quoted_char(letter));
    field.letter = static_cast<char>(letter);
  }
  if (count == 0) return field;
  // A variable-length field carries one more byte, such as the T in "values0 1 1 fT". Left unread,
  // it would be taken for the next instruction or the start of the next field.
  if (count == 1) {
    auto ignored = source.read_byte("the data ends inside a field description");
    if (!ignored) return failed(ignored.error());
    field.count_kind = CountKind::Variable;
    field.count = 1;
    return field;
  }
  // A count may not exceed what is left in the source, which stops a misread number early. Stored
  // texts must meet this too: the 13 of `legal_owners` passes because 19 characters still follow
  // it. The last test keeps the cast to 32 bits exact.
  if (count < 0 || static_cast<std::uint64_t>(count) > source.remaining() || count > UINT32_MAX) {
    return xt_error(subject + " has element count " + text_of(count));
  }
  field.count_kind = CountKind::Fixed;
  field.count = static_cast<std::uint32_t>(count);
  return field;
}

Result<NodeType> read_schema_edit(TokenSource& source, std::uint16_t code) {
  std::int64_t declared = 0;
  if (source.text()) {
    auto value = source.read_integer_token();
    if (!value) return std::move(value).error();
    if (!*value) return xt_error("a field count is unset");
    declared = **value;
    // Text can spell any number, while the binary form has one byte; the same range keeps 255 as
    // the highest value in both.
    if (declared < 0 || declared > 255) {
      return xt_error("node type " + text_of(code) + " declares " + text_of(declared) + " fields");
    }
  } else {
    auto byte = source.read_byte("the data ends inside a byte");
    if (!byte) return std::move(byte).error();
    declared = *byte;
  }

  const BaseClass* base = base_schema_class(code);
  // 255 says "as in the base schema" and never starts a description, whatever follows it.
  if (declared == 255) {
    if (!base) {
      return xt_error(node_type_label(code, "") +
                      " is written as in the base schema, but the base schema has no class of that type");
    }
    return from_base_class(*base);
  }
  // Without a base class there is nothing to copy from or delete, so the type has to be described
  // in full.
  if (!base) return read_type_description(source, code, declared);
  // Recent writers describe some classes of the base schema in full, as they do new types: the
  // class's own name stands where an edit's first instruction would.
  if (names_class_at(source, base->name)) return read_type_description(source, code, declared);

  const NodeType base_type = from_base_class(*base);
  NodeType type{code, base_type.name, {}};
  const std::string label = node_type_label(code, type.name);
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t at = source.position();
    std::optional<char32_t> letter;
    if (at < source.length()) letter = source.data()[at];
    // The position was just found to be inside the data, so the result can be dropped. At the end
    // of the data `letter` stays empty and the switch falls to its default, which reports it.
    if (letter) (void)source.read_byte("");
    switch (letter.value_or(0)) {
      case 'C':
        if (cursor >= base_type.fields.size()) {
          return xt_error(type.name + "'s schema copies past the end of the base layout");
        }
        type.fields.push_back(base_type.fields[cursor++]);
        continue;
      case 'D':
        if (cursor >= base_type.fields.size()) {
          return xt_error(type.name + "'s schema deletes past the end of the base layout");
        }
        ++cursor;
        continue;
      case 'I':
      case 'A': {
        auto field = read_field_description(source, label);
        if (!field) return std::move(field).error();
        type.fields.push_back(std::move(*field));
        continue;
      }
      case 'Z':
        // For an edit the declared count serves as a check alone: Z ends the list, and a
        // difference means that the edit was misread.
        if (type.fields.size() != static_cast<std::size_t>(declared)) {
          return xt_error(type.name + "'s schema edit gives " + text_of(static_cast<std::int64_t>(type.fields.size())) +
                          " fields, its header says " + text_of(declared));
        }
        return type;
      default:
        return xt_error(type.name + "'s schema edit has instruction " + optional_char_text(letter) +
                        ", expected C, D, I, A or Z");
    }
  }
}

std::optional<std::string_view> builtin_layout_text(std::int64_t schema, std::int64_t code) {
  switch (schema) {
    case 30100: return own_text(kTexts30100, kUnchanged30100, code);
    case 25001: {
      if (auto own = own_text(kTexts25001, {}, code)) return own;
      const auto later = builtin_layout_text(30100, code);
      // Not all later layouts hold for 25001: beyond codes 19, 70 and 74, just the unchanged ones
      // carry over. Code 204 has a text under 30100 but gets no layout here.
      if (later && (code == 19 || code == 70 || code == 74 || *later == kUnchanged)) return later;
      return std::nullopt;
    }
    case 26105: {
      if (auto own = own_text(kTexts26105, {}, code)) return own;
      // Going through 25001 rather than straight to 30100 matters: code 38 is unchanged there,
      // while 30100 has a text of its own for it.
      return builtin_layout_text(25001, code);
    }
    case 12006: return own_text(kTexts12006, kUnchanged12006, code);
    default: return std::nullopt;
  }
}

Result<NodeType> builtin_node_type(std::int64_t schema, std::uint16_t code) {
  const auto text = builtin_layout_text(schema, code);
  if (!text) {
    const BaseClass* base = base_schema_class(code);
    const std::string label =
        base ? "node type " + text_of(code) + " (" + base->name + ")" : "node type " + text_of(code);
    return xt_error(label + " has no known layout in schema " + text_of(schema) +
                    " and the file does not describe it");
  }
  // The view points into a string literal, so the bytes outlive the source, and the caller's
  // position in the file is not touched.
  TokenSource source(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()), TokenMode::Text);
  auto type = read_schema_edit(source, code);
  if (!type) {
    // The message names the stored layout, so that the failure is not put down to the file's own
    // data.
    return xt_error("the stored schema " + text_of(schema) + " layout of node type " + text_of(code) + ": " +
                    type.error().message());
  }
  return type;
}

}  // namespace tessora::xt
