// Attributes (colours, names), the model tolerance, node chains, node lists and vertices.
#include <gtest/gtest.h>

#include <cmath>

#include "node_builder.hpp"
#include "shared_helpers.hpp"
#include "xt/attributes.hpp"
#include "xt/reader.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

// Dereferences the lookup without a check, so `index` must name a node that is in `file`. The
// reference is to the file's own node, so tests can compare addresses, and it must not be used
// after `file` is gone.
const Node& node(const TransmitFile& file, std::uint32_t index) { return *node_by_index(file, index); }

// The nodes are built from the end of the chain backwards, because each one needs the index of its
// successor. The finished chain runs first, middle, feature, last: four nodes, of which three give
// entries.
TEST(Attributes, ChainOrderAndLinks) {
  for (const Form form : kAllForms) {
    NodeBuilder b;
    const auto colour = b.attribute_definition("SDL/TYSA_COLOUR");
    const auto values = b.real_values({1, 0, 0});
    const auto no_identifier = b.add(code::kAttribDef, {});
    const auto last = b.attribute(colour, 0);
    const auto feature = b.add(90, {{"next", pointer(last)}});  // not an attribute: passed, followed
    // Only the first element of `fields` is looked at: 999 names no node, so this entry has no
    // values although the second element is a good list. The definition has no identifier, which
    // reads as an empty string and does not drop the entry.
    const auto middle = b.add(code::kAttribute, {{"definition", pointer(no_identifier)}, {"next", pointer(feature)},
                                                 {"fields", pointers({999, values})}});
    const auto first = b.attribute(colour, values, middle);
    const auto owner = b.add(code::kFace, {{"attributes_features", pointer(first)}});
    const auto bare = b.add(code::kFace, {});
    const TransmitFile file = parse_built(b, form);
    const auto entries = node_attributes(file, node(file, owner));
    // An assertion rather than an expectation, since the lines below index into the entries.
    ASSERT_EQ(entries.size(), 3u) << form_name(form);
    EXPECT_EQ(entries[0].identifier, "SDL/TYSA_COLOUR");
    EXPECT_EQ(entries[0].values, &node(file, values));
    EXPECT_EQ(entries[1].identifier, "");
    EXPECT_EQ(entries[1].values, nullptr) << "the first element names no node";
    EXPECT_EQ(entries[2].values, nullptr) << "an empty list";
    EXPECT_TRUE(node_attributes(file, node(file, bare)).empty());
  }
  // A cyclic chain stops after 10000 chain nodes.
  NodeBuilder b;
  const auto definition = b.attribute_definition("X");
  b.add_at(100, code::kAttribute, {{"definition", pointer(definition)}, {"next", pointer(101)}});
  b.add_at(101, code::kAttribute, {{"definition", pointer(definition)}, {"next", pointer(100)}});
  const auto owner = b.add(code::kBody, {{"attributes_features", pointer(100)}});
  const TransmitFile file = parse_built(b);
  // The cap counts steps, not distinct nodes: attributes 100 and 101 alternate, so each appears
  // 5000 times. `node_chain` treats a cycle differently and stops before the first repeated node.
  EXPECT_EQ(node_attributes(file, node(file, owner)).size(), 10000u);
}

TEST(Attributes, Colours) {
  struct Case {
    std::vector<double> values;
    std::optional<Colour> colour;
  };
  // A colour needs at least three values, and the first three must lie in 0 to 1. So 1.2, -0.1 and
  // NaN refuse it and two values are too few, while a fourth value (7) is ignored. Negative zero
  // is not taken for a negative number and compares equal to 0.
  const Case cases[] = {
      {{0.5, 0.5, 1.2}, std::nullopt},  {{1, 0, 0}, Colour{1, 0, 0}},      {{0.2, 0.4}, std::nullopt},
      {{0, 0.5, 1, 7}, Colour{0, 0.5, 1}}, {{-0.0, 0, 0}, Colour{0, 0, 0}}, {{NAN, 0, 0}, std::nullopt},
      {{-0.1, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    NodeBuilder b;
    const auto definition = b.attribute_definition("SDL/TYSA_COLOUR");
    // A usable green behind the entry under test. If an unusable first entry were skipped in
    // favour of the next, the cases that expect nothing would return this green.
    const auto later = b.attribute(definition, b.real_values({0, 1, 0}));
    const auto first = b.attribute(definition, b.real_values(c.values), later);
    const auto face = b.add(code::kFace, {{"attributes_features", pointer(first)}});
    const TransmitFile file = parse_built(b);
    EXPECT_EQ(attribute_colour(file, node(file, face), "SDL/TYSA_COLOUR"), c.colour) << "later entries do not count";
    // The identifier must match as a whole; sharing the beginning of the name is not enough.
    EXPECT_EQ(attribute_colour(file, node(file, face), "SDL/TYSA_COLOUR_2"), std::nullopt);
  }
  // The body colour: a usable SDL/TYSA_COLOUR_2 first, else SDL/TYSA_COLOUR.
  NodeBuilder b;
  const auto colour = b.attribute(b.attribute_definition("SDL/TYSA_COLOUR"), b.real_values({1, 0, 0}));
  // The preferred colour is present but unusable because of its 1.2, so the body falls back to the
  // red of the entry after it.
  const auto colour2 = b.attribute(b.attribute_definition("SDL/TYSA_COLOUR_2"), b.real_values({0.5, 0.5, 1.2}), colour);
  const auto body = b.add(code::kBody, {{"attributes_features", pointer(colour2)}});
  const TransmitFile file = parse_built(b);
  EXPECT_EQ(body_colour(file, node(file, body)), (Colour{1, 0, 0}));
}

// A body of two regions; the second region's shell lists face 3 in its face chain and faces
// 4 and 3 in its front-face chain.
TEST(Attributes, FaceColours) {
  for (const Form form : kAllForms) {
    // Automatic numbering starts at 1000 here, clear of the fixed indices 1 to 31 used below.
    NodeBuilder b(1000);
    const auto definition = b.attribute_definition("SDL/TYSA_COLOUR");
    const auto blue = b.attribute(definition, b.real_values({0, 0, 1}));
    const auto body_red = b.attribute(definition, b.real_values({1, 0, 0}));
    // Faces 1 → 2 → 1 (a cycle), face 5 without a node_id, face 4 → 3 on the front chain.
    b.add_at(1, code::kFace, {{"node_id", integer(11)}, {"next", pointer(2)}, {"attributes_features", pointer(blue)}});
    // Has no colour of its own, so it takes the body's red.
    b.add_at(2, code::kFace, {{"node_id", integer(12)}, {"next", pointer(1)}});
    b.add_at(3, code::kFace, {{"node_id", integer(13)}, {"next", pointer(5)}});
    b.add_at(4, code::kFace, {{"node_id", integer(14)}, {"next_front", pointer(3)}});
    // Reached from face 3, but left out of the result because it has no id to report.
    b.add_at(5, code::kFace, {{"node_id", unset_integer()}});
    // The shell and region 31 below name themselves as their successor, so the walk must also end
    // on a cycle of length one.
    b.add_at(20, code::kShell, {{"face", pointer(1)}, {"next", pointer(20)}});
    // Face 3 is reached twice, through the face chain and again from face 4 on the front chain,
    // but must be reported once.
    b.add_at(21, code::kShell, {{"face", pointer(3)}, {"front_face", pointer(4)}});
    b.add_at(30, code::kRegion, {{"shell", pointer(20)}, {"next", pointer(31)}});
    b.add_at(31, code::kRegion, {{"shell", pointer(21)}, {"next", pointer(31)}});
    const auto body = b.add(code::kBody, {{"region", pointer(30)}, {"attributes_features", pointer(body_red)}});
    // Enters at the second region, so only faces 13 and 14 are found, and it has no colour for
    // them to inherit.
    const auto plain = b.add(code::kBody, {{"region", pointer(31)}});
    const TransmitFile file = parse_built(b, form);
    const auto colours = face_colours(file, node(file, body));
    ASSERT_EQ(colours.size(), 4u) << form_name(form);
    const std::pair<std::int64_t, Colour> expected[] = {{11, {0, 0, 1}}, {12, {1, 0, 0}}, {13, {1, 0, 0}}, {14, {1, 0, 0}}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(colours[i].face_id, expected[i].first);
      EXPECT_EQ(colours[i].colour, expected[i].second);
    }
    const auto uncoloured = face_colours(file, node(file, plain));
    ASSERT_EQ(uncoloured.size(), 2u);
    EXPECT_EQ(uncoloured[0].face_id, 13);
    EXPECT_EQ(uncoloured[0].colour, std::nullopt);
  }
}

TEST(Attributes, BodyNames) {
  struct Case {
    const char* name;
    // A function and not a ready index, because every case is built again in a fresh builder for
    // each form.
    std::function<std::uint32_t(NodeBuilder&)> chain;  // builds the chain, returns its first attribute
    std::optional<std::string> expected;
  };
  const auto uname = [](NodeBuilder& b, std::vector<std::int64_t> units, std::uint32_t next = 0) {
    return b.attribute(b.attribute_definition("SDL/TYSA_UNAME"), b.int_values(units), next);
  };
  const auto name = [](NodeBuilder& b, const std::string& text, std::uint32_t next = 0) {
    return b.attribute(b.attribute_definition("SDL/TYSA_NAME"), b.char_values(text), next);
  };
  // The first attribute that yields a usable name wins, whichever of the two identifiers it has.
  // Units are cut to 16 bits, so 65601 = 65536 + 65 gives "A"; 0xD83D with 0xDE00 joins to
  // U+1F600, while a lone 0xD800 refuses the name. NULs and surrounding white space are dropped,
  // including U+3000 and U+00A0.
  const Case cases[] = {
      {"units with NULs", [&](NodeBuilder& b) { return uname(b, {66, 111, 100, 121, 32, 0, 0}); }, "Body"},
      {"only NULs, then a name", [&](NodeBuilder& b) { return uname(b, {0, 0}, name(b, " Part\t")); }, "Part"},
      {"name first", [&](NodeBuilder& b) { return name(b, "First", uname(b, {65})); }, "First"},
      {"low 16 bits", [&](NodeBuilder& b) { return uname(b, {65601, 0xAC00}); }, "A\xEA\xB0\x80"},
      {"unpaired surrogate", [&](NodeBuilder& b) { return uname(b, {0xD800, 65}); }, std::nullopt},
      {"surrogate pair", [&](NodeBuilder& b) { return uname(b, {0xD83D, 0xDE00}); }, "\xF0\x9F\x98\x80"},
      {"unicode spaces", [&](NodeBuilder& b) { return name(b, "\xE3\x80\x80x\xC2\xA0"); }, "x"},
      {"other identifier", [&](NodeBuilder& b) {
         return b.attribute(b.attribute_definition("SDL/TYSA_COLOUR"), b.char_values("Not a name"));
       }, std::nullopt},
  };
  for (const Form form : kAllForms) {
    for (const auto& c : cases) {
      NodeBuilder b;
      const auto first = c.chain(b);
      const auto body = b.add(code::kBody, {{"attributes_features", pointer(first)}});
      const TransmitFile file = parse_built(b, form);
      EXPECT_EQ(body_name(file, node(file, body)), c.expected) << c.name << " " << form_name(form);
    }
  }
  // Each value keeps its low 16 bits: 65601 becomes 65 and -1 becomes 65535.
  const std::int64_t values[] = {65, 65601, -1};
  EXPECT_EQ(utf16_units(values), (std::vector<char16_t>{65, 65, 65535}));
}

TEST(Attributes, ModelTolerance) {
  NodeBuilder b;
  b.add(code::kEdge, {{"tolerance", real(1e-5)}});
  b.add(code::kEdge, {{"tolerance", real(2e-5)}});
  b.add(code::kVertex, {});
  b.add(code::kFace, {{"tolerance", real(1)}});  // faces do not count
  const TransmitFile file = parse_built(b);
  EXPECT_EQ(model_tolerance(file, std::nullopt), 2e-5);
  // The argument, larger than any tolerance in the file, becomes the result; an infinite one is
  // ignored and leaves the file's 2e-5.
  EXPECT_EQ(model_tolerance(file, 3e-5), 3e-5);
  EXPECT_EQ(model_tolerance(file, INFINITY), 2e-5);
  NodeBuilder unset;
  // Neither a negative nor a zero tolerance counts, so the result rests on the argument alone, and
  // is 0 when that is absent or NaN.
  unset.add(code::kVertex, {{"tolerance", real(-1)}});
  unset.add(code::kEdge, {{"tolerance", real(0)}});
  const TransmitFile none = parse_built(unset);
  EXPECT_EQ(model_tolerance(none, 1e-8), 1e-8);
  EXPECT_EQ(model_tolerance(none, std::nullopt), 0);
  EXPECT_EQ(model_tolerance(none, NAN), 0);
}

TEST(Topology, NodeChains) {
  for (const Form form : kAllForms) {
    NodeBuilder b;
    b.add_at(1, code::kFace, {{"next", pointer(2)}});
    b.add_at(2, code::kFace, {{"next", pointer(3)}});
    b.add_at(3, code::kFace, {{"next", pointer(1)}});
    // Both values end the chain at face 4; in particular, -2 must not be followed to face 2.
    b.add_at(4, code::kFace, {{"next", pointer(form == Form::Text ? -2 : 0)}});
    b.add_at(5, code::kFace, {{"next", pointer(77)}});
    b.add_at(6, code::kPoint, {});
    const TransmitFile file = parse_built(b, form);
    const auto indices = [](const std::vector<const Node*>& nodes) {
      std::vector<std::uint32_t> out;
      for (const Node* n : nodes) out.push_back(n->index);
      return out;
    };
    // Starting inside the cycle gives each face once, from the start onwards, and stops before
    // face 2 comes round again.
    EXPECT_EQ(indices(node_chain(file, 2, "next")), (std::vector<std::uint32_t>{2, 3, 1}));
    EXPECT_EQ(indices(node_chain(file, 4, "next")), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(indices(node_chain(file, 5, "next")), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(indices(node_chain(file, 6, "next")), (std::vector<std::uint32_t>{6})) << "no link field";
    EXPECT_TRUE(node_chain(file, 0, "next").empty());
    EXPECT_TRUE(node_chain(file, 99, "next").empty());
    // Zero, negative, absent and more than 32-bit values are dropped. The order and the duplicates
    // of the rest stay, hence 3, 3, 1.
    const std::vector<std::int64_t> values = {0, -3, 3, std::int64_t{1} << 32, 99, 3, 1};
    EXPECT_EQ(indices(resolve_node_indices(file, values)), (std::vector<std::uint32_t>{3, 3, 1}));
  }
}

TEST(Topology, Vertices) {
  for (const Form form : kAllForms) {
    NodeBuilder b;
    const auto point = b.add(code::kPoint, {{"pvec", vec(0.001, -0.002, 0.5)}});
    const auto no_position = b.add(code::kPoint, {});
    const auto v_tolerant = b.add(code::kVertex, {{"point", pointer(point)}, {"tolerance", real(1e-5)}});
    const auto v_negative = b.add(code::kVertex, {{"point", pointer(point)}, {"tolerance", real(-1e-5)}});
    const auto v_unset = b.add(code::kVertex, {{"point", pointer(point)}});
    // Nodes are numbered from 1 in the order they are added, which makes this one 6 and the next
    // 7. The messages expected below contain these numbers, so adding a node earlier changes them.
    const auto v_no_point = b.add(code::kVertex, {});
    const auto v_no_position = b.add(code::kVertex, {{"point", pointer(no_position)}});
    const TransmitFile file = parse_built(b, form);
    const auto entry = vertex_point_and_tolerance(file, v_tolerant);
    ASSERT_TRUE(entry);
    // Lengths are scaled by 1000 on reading: 0.001 becomes 1, and the tolerance 1e-5 becomes 0.01.
    EXPECT_EQ(entry->point, (Vec3{1, -2, 500}));
    EXPECT_DOUBLE_EQ(entry->tolerance, 0.01);
    // A negative or unset tolerance reads as 0 and does not make the vertex fail.
    EXPECT_EQ(vertex_point_and_tolerance(file, v_negative)->tolerance, 0);
    EXPECT_EQ(vertex_point_and_tolerance(file, v_unset)->tolerance, 0);
    EXPECT_EQ(vertex_point(file, 0).error().message(), "vertex 0 is missing");
    EXPECT_EQ(vertex_point(file, v_no_point).error().message(), "vertex 6 has no point");
    EXPECT_EQ(vertex_point(file, v_no_position).error().message(), "vertex 7's point has no position");
    // Vertices without a usable point are left out, not reported as errors, so results do not line
    // up with the list: entry 0 is `v_unset` and entry 1 is `v_tolerant`.
    const std::uint32_t list[] = {v_no_point, v_unset, 0, v_tolerant};
    const auto entries = vertex_points_and_tolerances(file, list);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].tolerance, 0);
    EXPECT_DOUBLE_EQ(entries[1].tolerance, 0.01);
  }
}

}  // namespace
}  // namespace tessora::xt
