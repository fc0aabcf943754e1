// Node layouts: the base table, the stored layouts of older schemas, schema names and the
// schema-edit language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "shared_helpers.hpp"
#include "transmit_writer.hpp"
#include "xt/base_schema.hpp"
#include "xt/reader.hpp"
#include "xt/schema.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

// "name letter" per field, "*" for Variable and "[n]" for Fixed, joined by ", ".
std::string notation(const NodeType& type) {
  std::string out;
  for (const auto& f : type.fields) {
    // The separator goes in front of a field once something has been written, so a type without
    // fields gives an empty string.
    if (!out.empty()) out += ", ";
    out += f.name + " " + f.letter;
    // A Scalar field gets no suffix, so "type c" is one character, "h*" a list whose length varies
    // by node and "surface p[2]" exactly two pointers.
    if (f.count_kind == CountKind::Variable) out += "*";
    if (f.count_kind == CountKind::Fixed) out += "[" + std::to_string(f.count) + "]";
  }
  return out;
}

// Checks the base table from three sides: its overall shape, a few classes field by field, and
// what a lookup gives for a code it does not hold. The edits tested further down copy and delete
// fields by their position in these layouts, so the order of fields matters as much as their
// names.
TEST(BaseSchema, Table) {
  const auto classes = base_schema_classes();
  EXPECT_EQ(classes.size(), 67u);
  // Strictly ascending order also rules out two classes with the same code.
  for (std::size_t i = 1; i < classes.size(); ++i) EXPECT_LT(classes[i - 1].code, classes[i].code);
  EXPECT_EQ(classes.front().code, 10);
  EXPECT_EQ(classes.back().code, 185);
  // The codes probed lie below the first class (10), in a gap between classes (20), just past the
  // last one (185), and at the largest 16-bit value.
  for (const int code : {0, 1, 9, 20, 186, 65535}) EXPECT_EQ(base_schema_class(code), nullptr) << code;

  const NodeType face = *base_node_type(14);
  EXPECT_EQ(face.name, "FACE");
  // The count is asserted, not just expected, because the next check indexes into the fields.
  ASSERT_EQ(face.fields.size(), 14u);
  // Compares the whole descriptor; a Scalar field carries an element count of 0.
  EXPECT_EQ(face.fields[8], (FieldDescriptor{"sense", 'c', CountKind::Scalar, 0}));
  const NodeType body = *base_node_type(12);
  ASSERT_EQ(body.fields.size(), 23u);
  EXPECT_EQ(body.fields[14].name, "body_type");
  EXPECT_EQ(notation(*base_node_type(80)),
            "next p, identifier p, type_id d, actions u[8], field_names p, legal_owners l[14], fields u*");
  // The two X fields stand for deleted fields whose layout is not known. They are part of the
  // table all the same, and reading a LIST node with this layout fails at the first of them, as
  // FilesReadUnderEachSource shows.
  EXPECT_EQ(notation(*base_node_type(70)),
            "node_id d, owner p, next p, previous p, base_del1 X, list_length d, block_length d, base_del2 X, "
            "list_block p");
  EXPECT_EQ(notation(*base_node_type(150)), "pvec v, normal v");
  // Unlike base_schema_class, which returns null for a code it lacks, base_node_type returns an
  // error with a message fit for the user.
  EXPECT_EQ(base_node_type(57).error().message(),
            "node type 57 is not in the base schema and the file does not describe it");
}

// For one schema and code at a time, the stored layout is looked up and its whole notation
// compared, so a field that is lost, added, moved or given another type shows up in a single
// string.
TEST(StoredSchemas, LayoutsOfTheEditTexts) {
  struct Case {
    std::int64_t schema;
    std::uint16_t code;
    const char* name;
    const char* fields;
  };
  // Serves two rows: schema 25001 has exactly these 29 fields, and 26105 has the same ones with
  // mesh_offset_data added at the end.
  const std::string body26105 =
      "highest_node_id d, attributes_features p, attribute_chains p, surface p, curve p, point p, key p, "
      "res_size f, res_linear f, ref_instance p, next p, previous p, state u, owner p, body_type u, "
      "nom_geom_state u, shell p, boundary_surface p, boundary_curve p, boundary_point p, region p, edge p, "
      "vertex p, index_map_offset d, index_map p, node_id_index_map p, schema_embedding_map p, child p, "
      "lowest_node_id d";
  // A named string rather than a temporary, because the rows keep only its c_str() pointer and
  // read it later in the loop.
  const std::string body26105_full = body26105 + ", mesh_offset_data p";
  const Case cases[] = {
      {30100, 12, "BODY",
       "highest_node_id d, attributes_features p, attribute_chains p, surface p, curve p, point p, mesh p, "
       "polyline p, key p, res_size f, res_linear f, ref_instance p, next p, previous p, state u, owner p, "
       "body_type u, nom_geom_state u, shell p, boundary_surface p, boundary_curve p, boundary_point p, "
       "boundary_mesh p, boundary_polyline p, region p, edge p, vertex p, index_map_offset d, index_map p, "
       "node_id_index_map p, schema_embedding_map p, child p, lowest_node_id d, mesh_offset_data p"},
      {30100, 19, "REGION", "node_id d, attributes_features p, body p, next p, previous p, shell p, type c, owner p"},
      {30100, 38, "INTERSECTION",
       "node_id d, attributes_features p, owner p, next p, previous p, geometric_owner p, sense c, surface p[2], "
       "chart p, start p, end p, intersection_data p"},
      {30100, 41, "LIMIT", "type c, term_use c, hvec h*"},
      {30100, 70, "LIST",
       "node_id d, list_type u, notransmit l, owner p, next p, previous p, list_length d, block_length d, "
       "finger_index d, finger_block p, list_block p"},
      {30100, 74, "POINTER_LIS_BLOCK", "n_entries d, index_map_offset d, next_block p, entries p*"},
      {30100, 204, "INTERSECTION_DATA", "uv_type u, values f*"},
      {25001, 12, "BODY", body26105.c_str()},
      {26105, 12, "BODY", body26105_full.c_str()},
      {12006, 70, "LIST",
       "node_id d, owner p, next p, previous p, list_type u, list_length d, block_length d, last_block p, "
       "list_block p, finger_block p, finger_index d, notransmit l"},
      {12006, 80, "ATTRIB_DEF", "next p, identifier p, type_id d, actions u[8], legal_owners l[13], fields c*"},
  };
  for (const auto& c : cases) {
    auto type = builtin_node_type(c.schema, c.code);
    // Stops the test at the first layout that is not found, since the checks below dereference the
    // result. A wrong name or field list lets the remaining rows run.
    ASSERT_TRUE(type) << c.schema << "/" << c.code << ": " << type.error().message();
    EXPECT_EQ(type->name, c.name) << c.schema << "/" << c.code;
    EXPECT_EQ(notation(*type), c.fields) << c.schema << "/" << c.code;
  }
  // States the size as a plain number, independent of the long string above: 26105 has 30 fields
  // and 30100 has 34.
  EXPECT_EQ(builtin_node_type(25001, 12)->fields.size(), 29u);
}

TEST(StoredSchemas, WhichCodesEachSchemaKnows) {
  // 25001 borrows 19, 70, 74 and the unchanged codes of 30100; 26105 adds 10, 11 and 100.
  EXPECT_EQ(builtin_layout_text(25001, 70), builtin_layout_text(30100, 70));
  // The stored text is itself in the schema-edit language. A field count of 255 followed by the
  // space that ends a number in text mode means "unchanged from the base schema", so no fields are
  // listed.
  EXPECT_EQ(builtin_layout_text(25001, 14), "255 ");
  // Code 204 has a layout in 30100 only among the schemas tried here, and a schema does not fall
  // back on a newer one.
  EXPECT_FALSE(builtin_layout_text(25001, 204));
  EXPECT_FALSE(builtin_layout_text(25001, 10));
  EXPECT_EQ(builtin_layout_text(26105, 10), "255 ");
  EXPECT_EQ(builtin_layout_text(26105, 19), builtin_layout_text(30100, 19));
  EXPECT_FALSE(builtin_layout_text(12006, 52));
  // FACE is in the base table, yet 13006 has no stored text for it: files of that schema take
  // their layouts straight from the base table.
  EXPECT_FALSE(builtin_layout_text(13006, 14));
  // Reading the "255 " text through the normal lookup must end in the same fields as the base
  // table.
  EXPECT_EQ(notation(*builtin_node_type(25001, 14)), notation(*base_node_type(14)));

  // The class name in parentheses comes from the base schema, which knows code 52 even though
  // 12006 has no layout for it.
  EXPECT_EQ(builtin_node_type(12006, 52).error().message(),
            "node type 52 (CONE) has no known layout in schema 12006 and the file does not describe it");
  EXPECT_EQ(builtin_node_type(12006, 124).error().message(),
            "node type 124 (B_SURFACE) has no known layout in schema 12006 and the file does not describe it");
  // Having a layout in 26105 does not carry over to 30100, so code 10 fails here although the
  // previous block finds it there.
  EXPECT_EQ(builtin_node_type(30100, 10).error().message(),
            "node type 10 (ASSEMBLY) has no known layout in schema 30100 and the file does not describe it");
  // No name is given for 204, because the base schema ends at 185. That 30100 calls it
  // INTERSECTION_DATA is not used for the message.
  EXPECT_EQ(builtin_node_type(25001, 204).error().message(),
            "node type 204 has no known layout in schema 25001 and the file does not describe it");
}

// The parts of a schema name, split at underscores, decide where layouts come from. With a fourth
// part the name is relative to a base, which must be 13006, and the layouts are embedded in the
// file. Otherwise the last part is the schema: 13006 uses the base table, a stored schema uses its
// own layouts, and others are refused. "X_25001" shows that two parts are enough.
TEST(SchemaNames, LayoutSources) {
  struct Case {
    const char* name;
    // Empty when the name must be refused.
    std::optional<LayoutSource::Kind> kind;
    std::int64_t schema;
    // For a refused name, null means the general message built from no_description; a text here is
    // the exact message for a name relative to a wrong base.
    const char* error;
  };
  // The tail of the message, which follows "the file's schema" and the name. It lists the schemas
  // that can be read, so it changes whenever a stored schema is added.
  const char* no_description =
      " carries no description of its layout; only files written with schema 13006 or 12006, 25001, 26105, "
      "30100, or with embedded schema deltas (Parasolid V14 and later), are read";
  const Case cases[] = {
      {"SCH_1300000_13006", LayoutSource::Kind::BaseSchema, 13006, nullptr},
      {"SCH_1300000_13006_13006", LayoutSource::Kind::EmbeddedDeltas, 13006, nullptr},
      {"SCH_1200000_12006", LayoutSource::Kind::BuiltinSchema, 12006, nullptr},
      {"SCH_3000000_30100", LayoutSource::Kind::BuiltinSchema, 30100, nullptr},
      {"X_25001", LayoutSource::Kind::BuiltinSchema, 25001, nullptr},
      {"SCH_1300000_13006_12006", std::nullopt, 0, "the file's schema SCH_1300000_13006_12006 is relative to base 12006; only base 13006 is known"},
      {"a_b_c_", std::nullopt, 0, "the file's schema a_b_c_ is relative to base ; only base 13006 is known"},
      {"SCH_901297_9008", std::nullopt, 0, nullptr},
  };
  for (const auto& c : cases) {
    // One number in text mode, for the one kind of source that has something to read after the
    // name.
    const std::string data = "1 ";
    TokenSource source(bytes_of(data), TokenMode::Text);
    auto layout = choose_layout_source(c.name, source);
    if (c.kind) {
      ASSERT_TRUE(layout) << c.name << ": " << layout.error().message();
      EXPECT_EQ(layout->kind, *c.kind) << c.name;
      EXPECT_EQ(layout->schema, c.schema) << c.name;
      // Only embedded deltas take the number, its digit and the space after it, which moves the
      // position to 2. The other sources must leave the data untouched, or the first node would be
      // read from the wrong place.
      EXPECT_EQ(source.position(), *c.kind == LayoutSource::Kind::EmbeddedDeltas ? 2u : 0u) << c.name;
    } else {
      ASSERT_FALSE(layout) << c.name;
      EXPECT_EQ(layout.error().message(), c.error ? c.error : "the file's schema " + std::string(c.name) + no_description);
    }
  }
}

// A file of schema `schema` with one node of `code` (defaults everywhere), in every form.
std::string read_error(const TransmitSpec& spec) {
  // Writes the spec, reads it back and reduces the outcome to one string: the failure message, or
  // "(parsed)". Callers can then compare success and failure in the same way.
  auto file = parse_transmit_file(write_transmit(spec));
  return file ? std::string("(parsed)") : file.error().message();
}

// Carries the choice of layout source through to whole files: the same two nodes must read in
// every form under the base table, embedded deltas and each stored schema.
TEST(SchemaNames, FilesReadUnderEachSource) {
  for (const Form form : kAllForms) {
    TransmitSpec spec;
    spec.form = form;
    spec.nodes = {{14, 1, {{"tolerance", real(1e-5)}}}, {18, 2, {}}};
    // "SCH_1_20000_13006" has four parts, so it is schema 20000 described relative to base 13006,
    // although no stored layouts exist for 20000.
    for (const char* schema : {"SCH_1_13006", "SCH_1_20000_13006", "SCH_1_30100", "SCH_1_25001", "SCH_1_26105",
                               "SCH_1_12006"}) {
      spec.schema_name = schema;
      EXPECT_EQ(read_error(spec), "(parsed)") << form_name(form) << " " << schema;
    }
    // A LIST still holds its deleted fields under the base schema itself.
    spec.schema_name = "SCH_1_13006";
    spec.nodes = {{70, 1, {}}};
    // The same file without its node and without the terminator, so that its length tells where
    // the node would begin. The offset is measured instead of written down because it differs
    // between forms.
    TransmitSpec empty = spec;
    empty.nodes.clear();
    empty.terminate = false;
    // Measured on the part data, not on the whole file as write_transmit gives it. In text form
    // the reported position is one byte further on.
    const std::size_t at = write_part_data(empty).size() + (form == Form::Text ? 1 : 0);
    // The fields ahead of base_del1, from node_id to previous, read without trouble; the failure
    // comes at the first X field and base_del2 is not reached.
    EXPECT_EQ(read_error(spec),
              "node type 70 at byte " + std::to_string(at) +
                  ": LIST field base_del1: the base schema layout of this field is not known (it is deleted in "
                  "every schema seen)")
        << form_name(form);
  }
}

// One node of `code` with default values, its type described by an embedded edit.
TransmitSpec edited_node(Form form, std::uint16_t code, const SchemaEdit& edit) {
  TransmitSpec spec;
  spec.form = form;
  // The node's index is 5, an arbitrary one; the edit is filed under the node's type code, which
  // is how the writer finds it.
  spec.nodes = {{code, 5, {}}};
  spec.edits[code] = edit;
  return spec;
}

// Embedded edits written by the writer, read back.
TEST(SchemaEdits, EmbeddedDescriptions) {
  struct Case {
    std::uint16_t code;
    SchemaEdit edit;
    const char* fields;  // the layout read, or
    const char* error;   // the failure
  };
  const Case cases[] = {
      {29, {.instructions = "CCCCCC"}, "node_id d, attributes_features p, owner p, next p, previous p, pvec v", nullptr},
      {29, {.instructions = "DCI", .inserted = {scalar_field("extra", 'f')}},
       "attributes_features p, extra f", nullptr},
      {29, {.instructions = "CA", .inserted = {fixed_field("pair", 'd', 2)}}, "node_id d, pair d[2]", nullptr},
      {29, {.instructions = "CI", .inserted = {variable_field("list", 'p')}}, "node_id d, list p*", nullptr},
      {29, {.unchanged = true}, "node_id d, attributes_features p, owner p, next p, previous p, pvec v", nullptr},
      {250, {.new_name = "NEW_TYPE", .new_fields = {scalar_field("a", 'd'), variable_field("b", 'f')}}, "a d, b f*",
       nullptr},
      // A class of the base schema described in full, like a new type.
      {185,
       {.new_name = "POLYLINE_DATA",
        .new_fields = {scalar_field("n_pvecs", 'd'), scalar_field("closed", 'l'), variable_field("pvecs", 'p')}},
       "n_pvecs d, closed l, pvecs p*", nullptr},
      {29, {.instructions = "CCC", .declared = 4}, nullptr, "POINT's schema edit gives 3 fields, its header says 4"},
      {29, {.instructions = "CCCCCCC"}, nullptr, "POINT's schema copies past the end of the base layout"},
      {29, {.instructions = "DDDDDDD", .declared = 0}, nullptr, "POINT's schema deletes past the end of the base layout"},
      {29, {.instructions = "CQ", .declared = 1}, nullptr,
       "POINT's schema edit has instruction Some('Q'), expected C, D, I, A or Z"},
  };
  for (const Form form : kAllForms) {
    for (const auto& c : cases) {
      // Goes through the writer and the full file reader, so the edit must survive the encoding of
      // each form as well as being applied correctly.
      auto file = parse_transmit_file(write_transmit(edited_node(form, c.code, c.edit)));
      if (c.error) {
        ASSERT_FALSE(file) << form_name(form) << " " << c.code;
        EXPECT_EQ(file.error().message(), c.error) << form_name(form);
        // A failed parse has no nodes to look at, so the layout check is skipped.
        continue;
      }
      ASSERT_TRUE(file) << form_name(form) << " " << c.code << ": " << file.error().message();
      // The layout is taken from the node itself, which shows that nodes are tied to the edited
      // type and not to the base one.
      EXPECT_EQ(notation(*file->nodes[0].type), c.fields) << form_name(form);
    }
  }
}

// Names the file gives its types and fields reach failures escaped and cut short, never as the
// raw control bytes of a damaged description.
TEST(SchemaEdits, NamesInFailuresAreEscaped) {
  // The length is given because the name holds zero bytes; without it the string would stop after
  // "map". It counts 3 letters, then \0, R, \0, \1, A and \5, then the 5 letters of "child": 14.
  const std::string damaged("map\0R\0\1A\5child", 14);
  const std::string escaped = "map\\x00R\\x00\\x01A\\x05child";
  // Only the start of the message for an X field, enough to show that it follows directly after
  // the quoted name.
  const std::string refused = ": the base schema layout of this field is not known";
  struct Case {
    std::uint16_t code;
    SchemaEdit edit;
    // A part only, because the message begins with the node's byte position, which depends on the
    // form. The last row gives a name of 100 letters and a zero byte: 64 letters and an ellipsis
    // are shown, and the rest is cut off.
    std::string part;  // of the message
  };
  // 'X' fields pass the description and fail when a node's value is read.
  const Case cases[] = {
      {29, {.instructions = "CI", .inserted = {scalar_field(damaged, 'X')}}, ": POINT field " + escaped + refused},
      {250, {.new_name = "NEW\tTYPE\x7F", .new_fields = {scalar_field(damaged, 'X')}},
       ": NEW\\x09TYPE\\x7f field " + escaped + refused},
      {29, {.instructions = "CI", .inserted = {scalar_field(std::string(100, 'n') + '\0', 'X')}},
       ": POINT field " + std::string(64, 'n') + "\u2026" + refused},
  };
  for (const Form form : kAllForms) {
    for (const auto& c : cases) {
      const std::string message = read_error(edited_node(form, c.code, c.edit));
      // PrintToString escapes the message, so a failing test does not itself print raw control
      // bytes.
      const std::string shown = std::string(form_name(form)) + ": " + ::testing::PrintToString(message);
      EXPECT_NE(message.find(c.part), std::string::npos) << shown;
      // The bytes are taken as unsigned char: as signed values, the UTF-8 bytes of the ellipsis
      // would be negative and count as control bytes.
      EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](unsigned char b) { return b < 0x20 || b == 0x7F; }))
          << shown;
    }
  }
}

// Feeds raw descriptions straight to read_schema_edit, without the writer, to reach damage the
// writer would not produce. In text, "1 I1 a0 3 1 f" is one field in all, an insert, a name of
// length 1, "a", a 0, element count 3, and a type of length 1, "f". An element count of 0 makes a
// Scalar field, 1 a Variable one and larger counts a Fixed one.
TEST(SchemaEdits, DescriptionFailures) {
  struct Case {
    TokenMode mode;
    std::string data;
    std::uint16_t code;
    const char* error;
  };
  const Case cases[] = {
      {TokenMode::Text, "256 ", 29, "node type 29 declares 256 fields"},
      {TokenMode::Text, "-1 ", 29, "node type 29 declares -1 fields"},
      {TokenMode::Text, "? ", 29, "a field count is unset"},
      {TokenMode::Text, "1 C", 29, "POINT's schema edit has instruction None, expected C, D, I, A or Z"},
      {TokenMode::Text, "1 I1 a0 ?", 29, "node type 29 (POINT) field a: a field's element count is unset"},
      {TokenMode::Text, "1 I1 a0 0 0 ", 29, "node type 29 (POINT) field a has an empty type"},
      {TokenMode::Text, "1 I1 a0 0 1 q", 29, "node type 29 (POINT) field a has unknown type 'q'"},
      {TokenMode::Text, "1 I1 a0 0 2 \xC3\xA9", 29, "node type 29 (POINT) field a has unknown type '\xC3\xA9'"},
      {TokenMode::Text, "1 I1 a0 1 1 f", 29, "node type 29 (POINT) field a: the data ends inside a field description"},
      {TokenMode::Text, "1 I1 a0 3 1 fZ", 29, "node type 29 (POINT) field a has element count 3"},
      {TokenMode::Text, "1 I1 a0 -2 1 fZZZ", 29, "node type 29 (POINT) field a has element count -2"},
      {TokenMode::BigEndian, "", 29, "the data ends inside a byte"},
      {TokenMode::BigEndian, std::string("\x01I\x01" "a\x00\x00\x00\x01", 8), 29,
       "node type 29 (POINT) field a: the data ends inside a byte"},
      // No writer leaves a field unnamed: node data read as a description.
      {TokenMode::Text, "1 I0 0 0 0 ", 29,
       "node type 29 (POINT) field with an empty name (the schema was misread) has an empty type"},
      {TokenMode::BigEndian, std::string("\x01\x04NAME\x00\x00\x00\x00\x00\x01\x00", 13), 250,
       "node type 250 (NAME) field with an empty name (the schema was misread) has an empty type"},
      // A name with control bytes, as a damaged file gives one, is quoted with escapes.
      {TokenMode::Text, "1 I14 map\\0R\\0\x01" "A\x05" "child0 0 1 q", 29,
       "node type 29 (POINT) field map\\x00R\\x00\\x01A\\x05child has unknown type 'q'"},
      {TokenMode::BigEndian, std::string("\x01I\x0E" "map\0R\0\x01" "A\x05" "child\x00\x00\x00\x01\x01q", 23), 29,
       "node type 29 (POINT) field map\\x00R\\x00\\x01A\\x05child has unknown type 'q'"},
      // A full description under a name other than the class's is not one.
      {TokenMode::BigEndian, std::string("\x01\x0dPOLYLINE_DATX\x01x\x01" "a\x00\x00\x00\x01\x01" "d", 25), 185,
       "POLYLINE_DATA's schema edit has instruction Some('\\r'), expected C, D, I, A or Z"},
  };
  for (const auto& c : cases) {
    TokenSource source(bytes_of(c.data), c.mode);
    auto type = read_schema_edit(source, c.code);
    // A case that is accepted by mistake ends the test here, before error() is asked of a result
    // that has none.
    ASSERT_FALSE(type) << c.data;
    EXPECT_EQ(type.error().message(), c.error) << c.data;
  }
  // A Fixed field needs as many bytes left as its element count.
  const std::string fixed = "1 I1 a0 3 1 fZZZ";
  TokenSource three(bytes_of(fixed), TokenMode::Text);
  auto type = read_schema_edit(three, 29);
  ASSERT_TRUE(type) << type.error().message();
  EXPECT_EQ(notation(*type), "a f[3]");
  // A Variable field description consumes the byte after its type, the T of "values0 1 1 fT".
  const std::string data = "2 17 INTERSECTION_DATA17 Intersection data7 uv_type0 0 1 u6 values0 1 1 fT";
  TokenSource source(bytes_of(data), TokenMode::Text);
  // Code 204 is not in the base schema, so there is nothing to edit: the data holds a count, a
  // name, a description and then both fields, without C, D, I, A or Z.
  ASSERT_TRUE(read_schema_edit(source, 204));
  // Nothing may be left over. An unread T would be taken for the start of the node's data.
  EXPECT_EQ(source.remaining(), 0u);
  // Recent binary partitions describe POLYLINE_DATA, a class of the base schema, in full: field
  // count, name, description, then the fields, with no instructions.
  constexpr char kPolyline[] =
      "\x04\x0dPOLYLINE_DATA\x0dPolyline data"
      "\x07n_pvecs\x00\x00\x00\x01\x01" "d"
      "\x06" "closed\x00\x00\x00\x01\x01l"
      "\x09" "base_parm\x00\x00\x00\x01\x01" "f"
      "\x05pvecs\x00\x0c\x00\x02T";
  // The size is taken from the array because the data contains zero bytes; the 1 removed is the
  // literal's own terminator, which would otherwise show up as a leftover byte at the end.
  const std::string polyline_data(kPolyline, sizeof kPolyline - 1);
  TokenSource polyline(bytes_of(polyline_data), TokenMode::BigEndian);
  // The byte after the count could be an instruction or a name length. Here it is 13, followed by
  // exactly the name the base schema has for 185, so it is read as a full description. With
  // POLYLINE_DATX in the table above, the same 13 is reported as the bad instruction '\r'.
  auto full = read_schema_edit(polyline, 185);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->name, "POLYLINE_DATA");
  // The description of pvecs has a nonzero number where the other fields have 0, and no type
  // letter; it is read as a pointer field.
  EXPECT_EQ(notation(*full), "n_pvecs d, closed l, base_parm f, pvecs p*");
  EXPECT_EQ(polyline.remaining(), 0u);
}

// A field count of 255 says "as in the base schema" and never starts a type description, not
// even for a code the base schema lacks: that fails, naming the code, instead of reading the
// node's data as a description.
TEST(SchemaEdits, FieldCount255IsTheBaseClass) {
  struct Case {
    TokenMode mode;
    std::string data;
    std::uint16_t code;
    const char* fields;  // the layout read, or
    const char* error;   // the failure
  };
  // Kept in a named string because the rows hold a pointer to its text.
  const std::string missing = "node type 151 is written as in the base schema, but the base schema has no class of that type";
  const Case cases[] = {
      {TokenMode::BigEndian, "\xff", 150, "pvec v, normal v", nullptr},
      {TokenMode::Text, "255 ", 150, "pvec v, normal v", nullptr},
      // What follows the count is node data, even when it would read as a name and a description.
      {TokenMode::BigEndian, "\xff\x04NAME\x04TEXT", 150, "pvec v, normal v", nullptr},
      {TokenMode::BigEndian, "\xff\x04NAME\x04TEXT", 151, nullptr, missing.c_str()},
      {TokenMode::Text, "255 ", 151, nullptr, missing.c_str()},
  };
  for (const auto& c : cases) {
    TokenSource source(bytes_of(c.data), c.mode);
    auto type = read_schema_edit(source, c.code);
    if (c.error) {
      ASSERT_FALSE(type) << c.code;
      EXPECT_EQ(type.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(type) << c.code << ": " << type.error().message();
    EXPECT_EQ(type->name, "PLANE_SU_FORM");
    EXPECT_EQ(notation(*type), c.fields);
    // Just the count is used up: "255 " is four characters in text, a single byte in binary. The
    // bytes of NAME and TEXT in the third row stay for the node.
    EXPECT_EQ(source.position(), c.mode == TokenMode::Text ? 4u : 1u);
  }
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Going through unsigned char keeps bytes from 0x80 up at two digits; a negative char would be
  // widened to eight.
  for (const unsigned char b : bytes) {
    // Two digits and the terminating zero fit with one byte to spare.
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02x", b);
    out += buffer;
  }
  return out;
}

// A B-surface whose surface data gives the plane form: the form node, type 150, is written with
// field count 255 and holds a point and a unit normal, with no node id, attributes or owner.
// Both vectors read, and so does the node after it.
TEST(SchemaEdits, PlaneFormOfABSurface) {
  for (const Form form : kAllForms) {
    TransmitSpec spec;
    spec.form = form;
    // Pointers name other nodes by index, not by position: 124 refers to 20, which refers to the
    // form node 70. Type 45 comes first so that it has already been described when it returns
    // after the form node, where only node data is then written.
    spec.nodes = {
        {45, 60, {{"vertices", reals({0, 0, 0})}}},
        {124, 10, {{"data", pointer(20)}}},
        {125, 20, {{"analytic_form_type", character('P')}, {"analytic_form", pointer(70)}}},
        {150, 70, {{"pvec", vec(0, 0.008, 0)}, {"normal", vec(0, 1, 0)}}},
        {45, 65, {{"vertices", reals({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}}},
    };
    const auto bytes = write_transmit(spec);
    if (form == Form::Neutral) {
      // The bytes as a real partition has them.
      const std::string written(bytes.begin(), bytes.end());
      // Type 150 (0096), field count 255 (ff) and the index, then six doubles: 3f80624dd2f1a9fc is
      // 0.008 and 3ff0000000000000 is 1. The next node follows at once: type 45 (002d), 12
      // elements, index. Indices are stored one higher, 70 as 0047 (71) and 65 as 0042 (66).
      const std::string expected = "0096ff0047" "0000000000000000" "3f80624dd2f1a9fc" "0000000000000000"
                                   "0000000000000000" "3ff0000000000000" "0000000000000000" "002d0000000c0042";
      EXPECT_NE(hex(written).find(expected), std::string::npos) << hex(written);
    }
    auto file = parse_transmit_file(bytes);
    ASSERT_TRUE(file) << form_name(form) << ": " << file.error().message();
    ASSERT_EQ(file->nodes.size(), 5u) << form_name(form);
    const Node* form_node = field_node(*file, file->nodes[2], "analytic_form");
    // Compares addresses: the pointer field must lead to the very node in the file's list. It is
    // asserted because the node is dereferenced below.
    ASSERT_EQ(form_node, &file->nodes[3]) << form_name(form);
    EXPECT_EQ(form_node->type_name(), "PLANE_SU_FORM");
    EXPECT_EQ(field_char(file->nodes[2], "analytic_form_type"), 'P');
    // Exact equality, so 0.008 must come back unchanged from the text form too.
    EXPECT_EQ(field_vector(*form_node, "pvec"), (Triple{0, 0.008, 0})) << form_name(form);
    EXPECT_EQ(field_vector(*form_node, "normal"), (Triple{0, 1, 0})) << form_name(form);
    const Node& after = file->nodes[4];
    EXPECT_EQ(after.index, 65u);
    // Twelve different values make a shift visible: had the form node taken too many or too few
    // bytes, this node's index or list would be wrong.
    EXPECT_EQ(field_real_array(after, "vertices"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  }
}

}  // namespace
}  // namespace tessora::xt
