// Face ids and colours read from the appearance records next to the face blocks.
#include "saved_display/appearance.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace tessora::saved_display {
namespace {

using fixtures::AssemblyAppearanceWriter;
using fixtures::back_reference;
using fixtures::ByteVector;
using fixtures::DisplayListWriter;
using fixtures::part_face_records;
using fixtures::stored_string;
using fixtures::surf_id_text;
using fixtures::visual_properties;
using fixtures::kBlue;
using fixtures::kGreen;
using fixtures::kRed;

// Joins the pieces in the order given, which the tests use to put a known number of bytes before
// an object or to place one object after another.
ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each case changes one thing in an otherwise readable object, so an empty result points at that
// one rule. The last two checks read at an offset other than 0.
TEST(VisualProperties, BothFormsAndWhatIsNotAColour) {
  struct Case {
    const char* what;
    ByteVector bytes;
    std::optional<std::uint32_t> color;
  };
  // The bytes are a little-endian tag (03 80 is 0x8003), three COLORREFs of four bytes each at
  // offsets 2, 6 and 10, and the FF FE FF that opens a stored string at offset 14. The colour
  // returned is the first COLORREF, read as red, green, blue: 10 20 30 gives 0x102030.
  const ByteVector tagged = {0x03, 0x80, 0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x00,
                             0x70, 0x80, 0x90, 0x00, 0xFF, 0xFE, 0xFF};
  ByteVector low_tag = tagged;
  // Turns the tag into 0x0005. Its high bit is clear, so it refers back to an earlier object
  // instead of naming a class, and the colours behind it must not be read.
  low_tag[0] = 0x05, low_tag[1] = 0x00;
  ByteVector nonzero_fourth = tagged;
  // Offset 9 is the last byte of the second COLORREF. The colour returned comes from the first
  // one, so this shows that the later ones are checked as well.
  nonzero_fourth[9] = 1;
  ByteVector no_marker = tagged;
  // Offset 15 is the middle byte of the string marker.
  no_marker[15] = 0x00;
  ByteVector first_of_class = visual_properties(kBlue);
  ByteVector wrong_name = first_of_class;
  wrong_name[8] = 'X';
  const Case cases[] = {
      {"tag 8003 with its colours", tagged, 0x102030},
      {"tag FFFE is a class tag", visual_properties(kGreen, 0xFFFE), kGreen},
      {"tag 0005 is a back-reference", low_tag, std::nullopt},
      {"a COLORREF whose fourth byte is not 0", nonzero_fourth, std::nullopt},
      {"no stored string after the COLORREFs", no_marker, std::nullopt},
      {"cut before the marker's last byte", ByteVector(tagged.begin(), tagged.end() - 1), std::nullopt},
      {"first object of its class", first_of_class, kBlue},
      {"first object of another class", wrong_name, std::nullopt},
      {"first of class, cut short", ByteVector(first_of_class.begin(), first_of_class.begin() + 40), std::nullopt},
      {"one byte", {0x03}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_visual_properties_color(c.bytes, 0), c.color) << c.what;
  // The same object behind three other bytes: the offset says where the tag starts, and the colour
  // does not change.
  EXPECT_EQ(read_visual_properties_color(concat({{0, 0, 0}, tagged}), 3), 0x102030u);
  // An offset far past the end gives no colour instead of a read out of bounds.
  EXPECT_EQ(read_visual_properties_color(tagged, 1'000'000), std::nullopt);
}

TEST(PartColor, TheFirstVisualPropertiesObjectOnly) {
  // The three leading bytes belong to no object and are skipped. Green follows red, so a search
  // that kept the last match would fail here.
  EXPECT_EQ(read_part_color(concat({{1, 2, 3}, visual_properties(kRed), visual_properties(kGreen)})), kRed);
  // The first object is not followed by what it should be: later ones are not tried.
  ByteVector spoiled = visual_properties(kRed);
  // Offset 29 is the fourth byte of the first COLORREF: 6 bytes of header and 20 of class name
  // come before the colours, then three colour bytes. It must be 0, so the red object is no longer
  // valid.
  spoiled[6 + 20 + 3] = 9;
  EXPECT_EQ(read_part_color(concat({spoiled, visual_properties(kGreen)})), std::nullopt);
  // Input too short to hold an object, and empty input on the next line, give no colour.
  EXPECT_EQ(read_part_color(ByteVector(19, 'm')), std::nullopt);
  EXPECT_EQ(read_part_color({}), std::nullopt);
}

// A part's display list whose faces are followed by the given records.
struct PartFaces {
  // Kept next to the faces because the appearance records are read from the same bytes that the
  // faces were parsed from.
  ByteVector stream;
  std::vector<FaceTessellation> faces;
};

PartFaces part_faces(const std::vector<ByteVector>& records) {
  DisplayListWriter writer;
  // Every entry gets a face of one strip with three points, followed by its records, so entry i
  // describes face i. An empty entry makes a face with nothing behind it.
  for (const auto& r : records) writer.face({3}).bytes(r);
  PartFaces out{writer.take(), {}};
  // The parse has to succeed, since its result is dereferenced without a check. It also has to
  // come first: read_face_appearance fills in the ids and colours of faces that already exist.
  out.faces = *parse_face_tessellations(out.stream);
  read_face_appearance(out.stream, out.faces);
  return out;
}

// Id and colour are independent results. The fourth face keeps id 104 although its reference to
// object 9 leads nowhere, while the fifth gets neither because its two identity strings disagree.
// The third has no colour bytes of its own and gets red through object 7, which the first face
// registered.
TEST(FaceAppearance, IdsColoursAndArchiveReferences) {
  const auto part = part_faces({
      part_face_records(surf_id_text(1), 101, visual_properties(kRed), 7),           // registers 7
      part_face_records(surf_id_text(2), -5, visual_properties(kGreen, 0x8011)),     // negative id
      part_face_records(surf_id_text(3), 103, back_reference(7)),                     // refers to 7
      part_face_records(surf_id_text(4), 104, back_reference(9)),                     // nothing at 9
      concat({stored_string(surf_id_text(5)), stored_string(surf_id_text(6))}),       // ids differ
      {},                                                                             // no records
  });
  ASSERT_EQ(part.faces.size(), 6u);
  const std::optional<std::int32_t> ids[] = {101, -5, 103, 104, std::nullopt, std::nullopt};
  const std::optional<std::uint32_t> colors[] = {kRed, kGreen, kRed, std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(part.faces[i].face_id, ids[i]) << "face " << i;
    EXPECT_EQ(part.faces[i].color, colors[i]) << "face " << i;
  }
}

// References are resolved in stream order. Object 3 is registered by the second face, so the first
// face's reference finds nothing, while the third face's identical reference gives blue. The first
// face still has its id.
TEST(FaceAppearance, AReferenceBeforeItsObjectHasNoColour) {
  const auto part = part_faces({
      part_face_records(surf_id_text(1), 1, back_reference(3)),
      part_face_records(surf_id_text(2), 2, visual_properties(kBlue), 3),
      part_face_records(surf_id_text(3), 3, back_reference(3)),
  });
  EXPECT_EQ(part.faces[0].color, std::nullopt);
  EXPECT_EQ(part.faces[1].color, kBlue);
  EXPECT_EQ(part.faces[2].color, kBlue);
  EXPECT_EQ(part.faces[0].face_id, 1);
}

TEST(FaceAppearance, ABadObjectCountLeavesTheColourButNotTheId) {
  ByteVector records = part_face_records(surf_id_text(1), 42, visual_properties(kRed));
  // The byte changed lies two bytes behind the first identity string, hence the size of that
  // string in the index.
  records[stored_string(surf_id_text(1)).size() + 2] = 0xFF;  // N = 255: the object lies elsewhere
  const auto part = part_faces({records});
  EXPECT_EQ(part.faces[0].face_id, 42);
  EXPECT_EQ(part.faces[0].color, std::nullopt);
}

// Takes the keys by value so that a test can pass a braced list.
std::unordered_map<std::string, AppearanceOverride> overrides(const ByteVector& stream,
                                                              std::unordered_set<std::string> keys) {
  return read_assembly_appearance(stream, keys);
}

// Faces 11 and 13 have colours of their own. Face 12 has only a reference and face 14 a tag that
// is not accepted, so both end up with the green of the body that closes after them.
TEST(AssemblyAppearance, FacesBodiesAndTheirColours) {
  const auto stream = AssemblyAppearanceWriter()
                          .component("Bracket-1@Frame")
                          .face(11, visual_properties(kRed, 0x8005))
                          .face(12, back_reference(4))  // an earlier object: a tagged face
                          .body(visual_properties(kGreen, 0x8009))
                          .face(13, visual_properties(kBlue, 0x8005), std::nullopt)  // after "uoTempFaceTessData_c"
                          .face(14, visual_properties(kBlue, 0x8005), 0x7001)        // not a face-data tag
                          .body(visual_properties(kGreen, 0x8009))
                          .take();
  const auto map = overrides(stream, {"Bracket-1@Frame"});
  ASSERT_EQ(map.size(), 1u);
  const AppearanceOverride& o = map.at("Bracket-1@Frame");
  EXPECT_EQ(o.face_ids, (std::vector<std::uint32_t>{11, 12, 13, 14}));
  // Faces without a colour of their own take their body's.
  EXPECT_EQ(o.face_colors, (std::vector<std::optional<std::uint32_t>>{kRed, kGreen, kBlue, kGreen}));
  // Body ends are running face counts, not indices: the first body covers faces 0 and 1, the
  // second faces 2 and 3.
  EXPECT_EQ(o.body_ends, (std::vector<std::uint64_t>{2, 4}));
  // A face given by reference is also listed as its index in the section and the object number,
  // here face 1 and object 4, although its colour was filled in from the body.
  EXPECT_EQ(o.tagged_faces, (std::vector<std::pair<std::size_t, std::int16_t>>{{1, 4}}));
  // Both bodies are green. The red and blue faces do not count against a uniform colour.
  EXPECT_EQ(o.uniform_color, kGreen);
}

// The uniform colour is taken from the bodies alone. Every case has one blue face, and blue is
// never the answer. A body without a colour spoils the agreement, so red and none gives nothing,
// but the component still has its entry in the map.
TEST(AssemblyAppearance, UniformColourOfTheBodies) {
  struct Case {
    const char* what;
    std::vector<ByteVector> bodies;
    std::optional<std::uint32_t> uniform;
  };
  const Case cases[] = {
      {"red, red, red", {visual_properties(kRed), visual_properties(kRed, 0x8003), visual_properties(kRed, 0x8003)}, kRed},
      {"red, none", {visual_properties(kRed), {}}, std::nullopt},
      {"none, none", {{}, {}}, std::nullopt},
      {"no body record", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    AssemblyAppearanceWriter writer;
    writer.component("P-1@A").face(1, visual_properties(kBlue, 0x8005));
    for (const auto& b : c.bodies) writer.body(b);
    const auto map = overrides(writer.take(), {"P-1@A"});
    ASSERT_EQ(map.count("P-1@A"), 1u) << c.what;
    EXPECT_EQ(map.at("P-1@A").uniform_color, c.uniform) << c.what;
  }
}

// Both forms of body record have to close a body in the same way. The two faces have only
// references, so their red and blue show which body each was counted into.
TEST(AssemblyAppearance, BodyRecordsAsSolidWorks2016WritesThem) {
  using Form = AssemblyAppearanceWriter::BodyForm;
  const auto stream = AssemblyAppearanceWriter()
                          .component("P-1@A")
                          .face(1, back_reference(3))
                          .body(visual_properties(kRed, 0x8033), Form::NewObject)
                          .face(2, back_reference(3))
                          .body(visual_properties(kBlue, 0x8033), Form::ObjectFollows)
                          .take();
  const auto map = overrides(stream, {"P-1@A"});
  EXPECT_EQ(map.at("P-1@A").face_colors, (std::vector<std::optional<std::uint32_t>>{kRed, kBlue}));
  EXPECT_EQ(map.at("P-1@A").body_ends, (std::vector<std::uint64_t>{1, 2}));
  // read_body_color looks at the bodies of the whole stream and needs them to agree. A stream with
  // a coloured face but no body record gives nothing either, as the last check shows.
  EXPECT_EQ(read_body_color(stream), std::nullopt);  // red and blue
  const auto one = AssemblyAppearanceWriter().body(visual_properties(kGreen, 0x8033), Form::NewObject).take();
  EXPECT_EQ(read_body_color(one), kGreen);
  EXPECT_EQ(read_body_color(AssemblyAppearanceWriter().face(1, visual_properties(kGreen, 0x8005)).take()), std::nullopt);
}

// A missed section end would show as a wrong face id: face 2 or 3 under A-1 would mean that a head
// in between was overlooked. Face 5 does belong to C-1, because the string before it starts no
// section. A key that the stream does not contain gets no entry, so the map holds two.
TEST(AssemblyAppearance, SectionsEndAtTheNextHead) {
  const auto stream = AssemblyAppearanceWriter()
                          .component("A-1@Top")
                          .face(1, visual_properties(kRed, 0x8005))
                          .component("Sub-1@Top/B-1@Sub")  // a nested reference, not asked for
                          .face(2, visual_properties(kGreen, 0x8005))
                          .component("X@Y/Z")  // "@" and "/" but no component: still ends a section
                          .face(3, visual_properties(kBlue, 0x8005))
                          .component("C-1@Top")
                          .face(4, visual_properties(kBlue, 0x8005))
                          .component("Unknown-1@Top")  // not a key: no head, so C-1 runs on
                          .face(5, visual_properties(kRed, 0x8005))
                          .take();
  const auto map = overrides(stream, {"A-1@Top", "C-1@Top", "Missing-1@Top"});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("A-1@Top").face_ids, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(map.at("C-1@Top").face_ids, (std::vector<std::uint32_t>{4, 5}));
}

// The identity string stands directly behind the component string, so there is no room for an id
// between them. The face is still listed, with 0xFFFFFFFF in place of the id, which keeps ids and
// colours the same length.
TEST(AssemblyAppearance, AFaceAtTheStartOfItsSectionHasNoId) {
  ByteVector stream = AssemblyAppearanceWriter().component("P-1@A").take();
  const ByteVector identity = stored_string(surf_id_text(9));
  stream.insert(stream.end(), identity.begin(), identity.end());
  const auto map = overrides(stream, {"P-1@A"});
  EXPECT_EQ(map.at("P-1@A").face_ids, (std::vector<std::uint32_t>{0xFFFFFFFF}));
  EXPECT_EQ(map.at("P-1@A").face_colors, (std::vector<std::optional<std::uint32_t>>{std::nullopt}));
}

// Markers that overlap, each declaring 4,096 characters: decoding every one would cost about
// 8 KB per 6 bytes. The scans stop at their budget and find nothing in such a stream.
TEST(AssemblyAppearance, OverlappingStringsStopAtTheBudget) {
  // Starts with a component and a face that would be readable alone. The empty map below therefore
  // shows that a scan which runs out of budget reports nothing, not even what came first.
  ByteVector stream = AssemblyAppearanceWriter().component("P-1@A").face(1, visual_properties(kRed, 0x8005)).take();
  // FF FE FF opens the string, FF announces a two-byte length, and 00 10 is that length,
  // little-endian: 0x1000 = 4,096 characters of two bytes, or 8,192 bytes.
  const ByteVector marker = {0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x10};
  for (int i = 0; i < 200'000; ++i) stream.insert(stream.end(), marker.begin(), marker.end());
  // Pads the end by 8,192 bytes so that even the last marker has all its declared characters in
  // the stream and is not rejected as cut short.
  stream.resize(stream.size() + 8192, 0x40);
  EXPECT_TRUE(overrides(stream, {"P-1@A"}).empty());

  // The budget is set from the stream's size, about 1.2 MB here, and the scan draws on it by
  // reference, so the test can ask it afterwards why the scan ended.
  TextBudget budget(stream.size());
  StoredStringScan scan(stream, budget);
  std::size_t strings = 0;
  while (scan.next()) ++strings;
  EXPECT_TRUE(budget.exhausted());
  // Exhaustion has to come early: fewer than 1,000 strings out of 200,000 markers.
  EXPECT_LT(strings, 1000u);
}

}  // namespace
}  // namespace tessora::saved_display
