// The node table: nodes, indices, the terminator, node-prefixed failures, user fields, and the
// accessors of fields by name.
#include <gtest/gtest.h>

#include <cmath>

#include "shared_helpers.hpp"
#include "transmit_writer.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

// The test writer's bytes go straight into the reader, so a result tells about both sides of the
// round trip. Tests that need broken bytes build them by hand and call frame_part_data instead.
Result<TransmitFile> parse(const TransmitSpec& spec) { return parse_transmit_file(write_transmit(spec)); }

// The part data up to the first node, and the position of the node that follows it.
struct Lead {
  // Gathers the bytes that follow the form's own prefix; frame_part_data puts that prefix on
  // later.
  PartWriter writer;
  std::size_t offset;  // added to writer positions to give reader positions ('T' in text)
};

Lead lead(Form form, const char* header = ": TRANSMIT FILE (partition) created by modeller version 1",
          const char* schema = "SCH_1_13006") {
  // The offset is 1 in text because the 'T' counts as byte 0 of the positions in messages. In the
  // binary forms the writer's positions are already the reader's.
  Lead l{PartWriter(form), form == Form::Text ? 1u : 0u};
  l.writer.header_string(header, 2);
  l.writer.header_string(schema, 4);
  // This zero closes the lead: the next thing written is read as a node type code.
  l.writer.integer(0, 4);
  return l;
}

// Gives the position of whatever is written next, so call it before writing the value whose
// position a message should name.
std::string at(const Lead& l) { return std::to_string(l.writer.size() + l.offset); }

TEST(NodeTable, Terminator) {
  for (const Form form : kAllForms) {
    // A terminator is the type code 1 followed by the null index. Straight after the lead it is
    // well formed, yet the file is refused because it holds no nodes.
    Lead none = lead(form);
    none.writer.integer(1, 2);
    none.writer.index(0);
    EXPECT_EQ(parse_error(frame_part_data(form, none.writer.bytes())), "the file holds no nodes") << form_name(form);

    TransmitSpec spec;
    spec.form = form;
    spec.schema_name = "SCH_1_13006";
    spec.nodes = {{29, 4, {}}};
    // The writer leaves its own terminator off here, so that the test can append a wrong one.
    spec.terminate = false;
    std::string data = write_part_data(spec);
    // Taken before the tail is added, so it is the position of the tail's type code. That
    // position, not the index's, is the one the message names.
    const std::size_t terminator_at = data.size() + (form == Form::Text ? 1 : 0);
    PartWriter tail(form);
    tail.integer(1, 2);
    // Index 3 stands where the null index belongs, so the code 1 cannot be taken as the end of the
    // nodes.
    tail.index(3);
    data += tail.bytes();
    data += "garbage";
    EXPECT_EQ(parse_error(frame_part_data(form, data)),
              "node type 1 at byte " + std::to_string(terminator_at) + " is not followed by the terminating 0")
        << form_name(form);
    // Bytes after the terminator are not looked at.
    spec.terminate = true;
    // The same trailing bytes that followed a wrong terminator above now follow a right one, and
    // they do no harm.
    std::string with_tail = write_part_data(spec) + "garbage";
    EXPECT_EQ(parse_error(frame_part_data(form, with_tail)), "(parsed)") << form_name(form);
    // A file that stops before its terminator.
    spec.terminate = false;
    // The two kinds of form notice the end differently: text runs out of tokens where the next
    // type code should be, while binary fails to get the bytes of a fixed-width value.
    EXPECT_EQ(parse_error(write_transmit(spec)),
              form == Form::Text ? "the data ends before the terminator" : "the data ends inside a binary value")
        << form_name(form);
  }
}

TEST(NodeTable, IndicesAndTypes) {
  for (const Form form : kAllForms) {
    TransmitSpec spec;
    spec.form = form;
    spec.schema_name = "SCH_1_13006";
    // The two nodes with index 7 are kept apart by an 8, so comparing a node with the one just
    // before it would not find the duplicate.
    spec.nodes = {{29, 7, {}}, {29, 8, {}}, {29, 7, {}}};
    auto twice = parse(spec);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "node index 7 appears twice");

    spec.nodes = {{29, 0, {}}};
    // Without nodes and terminator the part data is just the lead, so its length is the position
    // of the first node. The copy keeps the form and the schema name, which both affect that
    // length.
    TransmitSpec empty = spec;
    empty.nodes.clear();
    empty.terminate = false;
    const std::string node_at = std::to_string(write_part_data(empty).size() + (form == Form::Text ? 1 : 0));
    EXPECT_EQ(parse_error(write_transmit(spec)), "node type 29 at byte " + node_at + ": node index 0 is invalid");

    // Indices need not grow or be consecutive; pointers may point forward.
    spec.nodes = {{30, 900, {{"next", pointer(12)}, {"previous", pointer(5)}}}, {29, 5, {}}};
    auto file = parse(spec);
    ASSERT_TRUE(file) << file.error().message();
    // Lookup goes by the index stored in the node, not by its place in the file: index 5 is the
    // second node. The null index 0 and the absent index 12 both give a null pointer.
    EXPECT_EQ(node_by_index(*file, 5), &file->nodes[1]);
    EXPECT_EQ(node_by_index(*file, 0), nullptr);
    EXPECT_EQ(node_by_index(*file, 12), nullptr);
    // field_pointer returns the stored number even if no node has it; field_node goes on to look
    // it up and gives null. A dangling pointer therefore does not make the file fail to parse.
    EXPECT_EQ(field_pointer(file->nodes[0], "next"), 12u);
    EXPECT_EQ(field_node(*file, file->nodes[0], "next"), nullptr);
    EXPECT_EQ(field_node(*file, file->nodes[0], "previous"), &file->nodes[1]);
    // A node holds a plain pointer to a type record owned by the file, so a node must not be used
    // after its TransmitFile is gone.
    EXPECT_EQ(file->nodes[0].type, file->node_types[0].get());
  }
  // Codes outside 0..65535, an unset code.
  Lead big = lead(Form::Text);
  const std::string p = at(big);
  // 70000 does not fit a 16-bit word, and text has no fixed width, so the text form is used to
  // carry it. The negative code below fits two bytes and goes through a binary form.
  big.writer.integer(70000, 4);
  EXPECT_EQ(parse_error(frame_part_data(Form::Text, big.writer.bytes())), "node type 70000 at byte " + p + " is out of range");
  Lead negative = lead(Form::Neutral);
  const std::string q = at(negative);
  negative.writer.integer(-3, 2);
  EXPECT_EQ(parse_error(frame_part_data(Form::Neutral, negative.writer.bytes())), "node type -3 at byte " + q + " is out of range");
  Lead unset = lead(Form::TypedLittleEndian);
  // An unset code has its own message, since there is no number to report.
  unset.writer.integer(std::nullopt, 2);
  EXPECT_EQ(parse_error(frame_part_data(Form::TypedLittleEndian, unset.writer.bytes())), "a node type is unset");
  Lead unknown = lead(Form::Neutral);
  // 57 lies within the allowed range, so it passes the range check and fails at the search for a
  // layout.
  unknown.writer.integer(57, 2);
  EXPECT_EQ(parse_error(frame_part_data(Form::Neutral, unknown.writer.bytes())),
            "node type 57 is not in the base schema and the file does not describe it");
}

// Binary data writes the null index as the word 1, never as a bare zero: a zero where an index
// stands (a pointer, a field's element count in a description, a node's own index) means the
// reader has lost its place, and the file is refused rather than read on from there.
TEST(NodeTable, BareZeroWordsAreRefused) {
  // The message is checked in two pieces, because the byte position between them differs from form
  // to form.
  struct Case {
    const char* where;
    std::vector<NodeSpec> nodes;
    // True where the zero comes from the way the writer puts out nulls. The last case carries its
    // zero as the node's own index and needs no such help.
    bool null_as_zero;
    const char* starts;
    const char* ends;
  };
  // In the first case the failing field is not the one the spec sets: "next" holds 5, and the null
  // in attributes_features is what is refused. The second case fails while the layout is being
  // described, so its message names the type but no node position.
  const Case cases[] = {
      {"a null pointer", {{30, 900, {{"next", pointer(5)}}}}, true, "node type 30 at byte ",
       ": LINE field attributes_features: a pointer at byte "},
      {"an element count", {{29, 5, {{"weight", real(2.5)}}}}, true, "node type 29 (POINT) field weight: a pointer at byte ",
       " is 0, which no writer emits"},
      {"a node's own index", {{29, 0, {}}}, false, "node type 29 at byte ", ": node index 0 is invalid"},
  };
  for (const Form form : {Form::Neutral, Form::TypedLittleEndian}) {
    for (const Case& c : cases) {
      TransmitSpec spec;
      spec.form = form;
      // The extra field makes the file describe type 29 itself, which is what puts an element
      // count into the data.
      spec.edits[29] = {.instructions = "CI", .inserted = {scalar_field("weight", 'f')}};
      spec.nodes = c.nodes;
      spec.null_as_zero = c.null_as_zero;
      const std::string message = parse_error(write_transmit(spec));
      EXPECT_TRUE(message.starts_with(c.starts)) << form_name(form) << " " << c.where << ": " << message;
      EXPECT_NE(message.find(c.ends), std::string::npos) << form_name(form) << " " << c.where << ": " << message;
      // The same nodes with nulls written as 1 read.
      spec.null_as_zero = false;
      // The node with index 0 is refused whichever way nulls are written, so it has no readable
      // twin.
      if (c.null_as_zero) {
        EXPECT_TRUE(parse(spec)) << form_name(form) << " " << c.where;
      }
    }
  }
}

TEST(NodeTable, HeaderStrings) {
  for (const Form form : kAllForms) {
    TransmitSpec spec;
    spec.form = form;
    spec.nodes = {{29, 1, {}}};
    spec.header_string = ": TRANSMIT FILE (deltas) created by modeller version 1";
    EXPECT_EQ(parse_error(write_transmit(spec)),
              "this is a Parasolid partition's deltas (its rollback history), which holds no bodies");
    spec.header_string = ": TRANSMIT FILE created by modeller version 1";
    auto file = parse(spec);
    ASSERT_TRUE(file);
    // A header with no word in parentheses is still read; it just does not count as a partition.
    EXPECT_FALSE(file->partition);
  }
}

TEST(NodeTable, VariableLengths) {
  // BSPLINE_VERTICES: vertices f*.
  for (const Form form : kAllForms) {
    TransmitSpec spec;
    spec.form = form;
    spec.schema_name = "SCH_1_13006";
    TransmitSpec empty = spec;
    empty.terminate = false;
    const std::size_t offset = form == Form::Text ? 1 : 0;
    // The copy has no nodes and no terminator, so the node under test starts where its data ends.
    const std::string node_at = std::to_string(write_part_data(empty).size() + offset);
    struct Case {
      // The length written into the node, whatever number of reals follows it. Without one, as in
      // the good node further down, the array reads back at its true size.
      std::optional<std::int64_t> length;
      std::string error;
    };
    // A million is turned down before any element is read. Five gets past that check and fails
    // among the elements: in text the two reals and the terminator's two numbers make four tokens,
    // and the fifth is missing.
    const Case cases[] = {
        {-1, "variable length -1 is negative"},
        {1000000, "variable length 1000000 runs past the end of the data"},
        {5, "BSPLINE_VERTICES field vertices: " +
                std::string(form == Form::Text ? "the data ends before the terminator"
                                               : "the data ends inside a binary value")},
    };
    for (const auto& c : cases) {
      spec.nodes = {{45, 1, {{"vertices", reals({1, 2})}}, c.length}};
      EXPECT_EQ(parse_error(write_transmit(spec)), "node type 45 at byte " + node_at + ": " + c.error)
          << form_name(form);
    }
    spec.nodes = {{45, 1, {{"vertices", reals({1, 2, 3})}}}};
    auto file = parse(spec);
    ASSERT_TRUE(file);
    EXPECT_EQ(field_real_array(file->nodes[0], "vertices"), (std::vector<double>{1, 2, 3}));
  }
  // An unset length (text '?'), and a Variable field that is not the last: length 0, none read.
  PartWriter w(Form::Text);
  w.header_string("h", 2);
  w.header_string("SCH_1_13006", 4);
  w.integer(0, 4);
  w.integer(45, 2);
  w.integer(std::nullopt, 4);
  // Byte 20 adds up as 'T' at 0, "1 h" at 1, "11 SCH_1_13006" at 4, the 0 and its space at 18,
  // then the 45.
  EXPECT_EQ(parse_error(frame_part_data(Form::Text, w.bytes())), "node type 45 at byte 20: a variable length is unset");

  for (const Form form : kAllForms) {
    TransmitSpec spec;
    spec.form = form;
    spec.edits[29] = {.instructions = "IC", .inserted = {variable_field("list", 'd')}};
    spec.nodes = {{29, 1, {{"node_id", integer(4)}}}};
    auto file = parse(spec);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->nodes[0].field("list")->as_array()->size(), 0u);
    // A field after the list still reads as 4, which shows that the list took nothing from the
    // data.
    EXPECT_EQ(field_int(file->nodes[0], "node_id"), 4);
  }
}

TEST(NodeTable, UserFields) {
  for (const Form form : kAllForms) {
    TransmitSpec spec;
    spec.form = form;
    spec.user_field_size = 2;
    // FACE and ATTRIBUTE carry user fields, CHART does not.
    spec.nodes = {{14, 1, {{"node_id", integer(3)}}},
                  {81, 2, {{"fields", pointers({1})}}},
                  {40, 3, {{"hvec", FieldValue::array({vec(1, 2, 3)})}}},
                  {29, 4, {}}};
    // User fields add values that the layout does not mention. If the reader expected them on
    // CHART, or missed them on FACE, the nodes after that would be read from the wrong place.
    auto file = parse(spec);
    ASSERT_TRUE(file) << form_name(form) << ": " << file.error().message();
    EXPECT_EQ(file->user_field_size, 2);
    EXPECT_EQ(field_vector_array(file->nodes[2], "hvec").at(0), (Triple{1, 2, 3}));
    EXPECT_EQ(file->nodes.size(), 4u);
  }
  // A negative size is not an error: -5 is kept as 0, the same as a file without user fields.
  for (const std::int64_t size : {-5, 0}) {
    TransmitSpec spec;
    spec.user_field_size = size;
    spec.nodes = {{14, 1, {}}};
    EXPECT_EQ(parse(spec)->user_field_size, 0);
  }
}

TEST(FieldAccess, ByName) {
  for (const Form form : kAllForms) {
    TransmitSpec spec;
    spec.form = form;
    spec.schema_name = "SCH_1_13006";
    spec.nodes = {
        {60, 1, {{"true_offset", logical(false)}, {"offset", real(0.25)}}},
        {81, 2, {{"fields", FieldValue::array({pointer(4), unset_integer(), pointer(-3)})}}},
        {83, 3, {{"values", FieldValue::array({real(1), unset_real(), real(3)})}}},
        {84, 4, {{"values", text("a\\b\n")}}},
        {86, 5, {{"values", FieldValue::array({vec(1, 0, 0), unset_vector()})}}},
        {29, 6, {{"pvec", unset_vector()}, {"node_id", unset_integer()}}},
    };
    // The unset and the negative entry are tried in text alone; the binary forms get an array with
    // a plain null in the middle.
    if (form != Form::Text) spec.nodes[1].fields = {{"fields", pointers({4, 0, 9})}};
    auto file = parse(spec);
    ASSERT_TRUE(file) << form_name(form) << ": " << file.error().message();
    const auto& n = file->nodes;
    EXPECT_EQ(field_logical(n[0], "true_offset"), false);
    // An unknown name, a value of another kind and an unset value all give nullopt, so a caller
    // cannot tell them apart through these accessors.
    EXPECT_EQ(field_logical(n[0], "no_such_field"), std::nullopt);
    EXPECT_EQ(field_real(n[0], "offset"), 0.25);
    EXPECT_EQ(field_real(n[0], "check"), std::nullopt) << "a char field is not a real";
    EXPECT_EQ(field_int(n[0], "offset"), std::nullopt);
    // The spec does not set this field, so '+' is what the writer fills in.
    EXPECT_EQ(field_char(n[0], "check"), '+');
    const auto pointers_read = field_pointer_array(n[1], "fields");
    if (form == Form::Text) {
      // An unset entry becomes 0 and -3 keeps its sign, which is why the elements are signed
      // 64-bit numbers.
      EXPECT_EQ(pointers_read, (std::vector<std::int64_t>{4, 0, -3}));
    } else {
      EXPECT_EQ(pointers_read, (std::vector<std::int64_t>{4, 0, 9}));
    }
    const auto real_values = field_real_array(n[2], "values");
    ASSERT_EQ(real_values.size(), 3u);
    // Unset reals stay in the array as NaN, so the later elements keep their positions. Test with
    // isnan, since NaN compares unequal to itself.
    EXPECT_TRUE(std::isnan(real_values[1]));
    EXPECT_EQ(real_values[2], 3);
    EXPECT_EQ(field_string(n[3], "values"), "a\\b\n");
    EXPECT_EQ(field_string(n[2], "values"), std::nullopt);
    EXPECT_TRUE(field_pointer_array(n[2], "nothing").empty());
    const auto vectors = field_vector_array(n[4], "values");
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[0], (Triple{1, 0, 0}));
    // Vector arrays mark an unset element with nullopt rather than NaN, and the length again stays
    // the same.
    EXPECT_EQ(vectors[1], std::nullopt);
    EXPECT_EQ(field_vector(n[5], "pvec"), std::nullopt);
    EXPECT_EQ(field_int(n[5], "node_id"), std::nullopt);
    EXPECT_EQ(field_pointer(n[5], "node_id"), 0u);
  }
  // A text pointer written '?' is unset: 0 through field_pointer.
  TransmitSpec spec;
  spec.form = Form::Text;
  spec.nodes = {{29, 1, {{"next", unset_integer()}}}};
  auto file = parse(spec);
  ASSERT_TRUE(file);
  // The raw value still knows that it is unset; field_pointer folds that into the null index.
  EXPECT_EQ(file->nodes[0].field("next")->as_integer(), std::nullopt);
  EXPECT_EQ(field_pointer(file->nodes[0], "next"), 0u);
}

}  // namespace
}  // namespace tessora::xt
