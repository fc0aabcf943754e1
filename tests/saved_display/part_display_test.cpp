/*
 * Checks the path from a display-list stream to a display bundle, one stage at a time: finding the
 * face blocks, packing them into a mesh, reading stored strings, and splitting a part into body
 * nodes. Streams are built by the fixture writer and, for damaged cases, patched by byte offset. A
 * mesh entry only describes its block, while the vertices, normals and indices lie in the bundle's
 * shared data buffer, so several tests check the JSON and the bytes together. The last test goes
 * through files on disk, where a failed read and a file without a display must stay distinct.
 */
#include "saved_display/part_display.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"

namespace tessora::saved_display {
namespace {

using fixtures::ByteVector;
using fixtures::DisplayListWriter;

// Copies a mesh's indices out of the shared buffer. They come after the positions and the optional
// normals, both 12 bytes a vertex: ten vertices with normals at offset 0 put the first index at
// byte 240.
std::vector<std::uint32_t> indices_of(const DisplayBundle& bundle, const Json& mesh) {
  const std::size_t offset = mesh["offset"].get<std::size_t>();
  const std::size_t vertices = mesh["vertices"].get<std::size_t>();
  const std::size_t start = offset + vertices * 12 * (mesh["normals"].get<bool>() ? 2 : 1);
  std::vector<std::uint32_t> out(mesh["indices"].get<std::size_t>());
  std::memcpy(out.data(), bundle.data.data() + start, out.size() * 4);
  return out;
}

std::optional<DisplayBundle> part_display(const ByteVector& display_lists, const char* path = "Part.SLDPRT") {
  return saved_display_from_streams({{"Contents/DisplayLists", display_lists}}, path, no_assembly_services());
}

// A strip of n vertices gives n - 2 triangles, so the strip of 4 gives two and the strips of 3 one
// each. The second face's indices go on from 4, because all faces of a mesh share one vertex
// array.
TEST(FaceTessellations, StripsBecomeTrianglesWithAlternatingWinding) {
  const auto stream = DisplayListWriter().face({4}).face({3, 3}).take();
  DisplayBundle bundle;
  const auto faces = parse_face_tessellations(stream);
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->size(), 2u);
  EXPECT_EQ(faces->at(0).vertex_count, 4u);
  EXPECT_EQ(faces->at(1).strip_counts, (std::vector<std::uint32_t>{3, 3}));
  const auto mesh = push_mesh(bundle, stream, *faces);
  // The value returned is the position of the new entry in the bundle's mesh list, so the first
  // mesh gives 0, which is a success and not an empty result.
  ASSERT_EQ(mesh, 0u);
  const Json& m = bundle.meshes[0];
  EXPECT_EQ(m.dump(), R"({"offset":0,"vertices":10,"indices":12,"normals":true,"faces":[2,2]})");
  // The strip 0 1 2 3 becomes 0 1 2 and 2 1 3. Taking the second as 1 2 3 would turn it to face
  // the other way.
  EXPECT_EQ(indices_of(bundle, m), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 7, 8, 9}));
  // 240 bytes of positions and normals and 48 of indices, 288 in all: nothing is padded and
  // nothing else is stored.
  EXPECT_EQ(bundle.data.size(), 10u * 12 * 2 + 12 * 4);
}

TEST(FaceTessellations, VerticesAndNormalsAreCopiedUnchanged) {
  const auto stream = DisplayListWriter().face({3}, true, {{1.5f, -2, 3}, {4, 5, 6}, {7, 8, 9.25f}}).take();
  DisplayBundle bundle;
  ASSERT_TRUE(push_mesh(bundle, stream, *parse_face_tessellations(stream)));
  // Room for three positions and then three normals, so the normals start at element 9.
  float xyz[18];
  std::memcpy(xyz, bundle.data.data(), sizeof xyz);
  EXPECT_EQ(xyz[0], 1.5f);
  EXPECT_EQ(xyz[1], -2.0f);
  EXPECT_EQ(xyz[8], 9.25f);
  EXPECT_EQ(xyz[9 + 2], 1.0f);  // first normal (0, 0, 1)
}

TEST(FaceTessellations, FacesWithoutVerticesOrNormals) {
  // Some faces without normals: the mesh has none. A face without vertices leaves no entry.
  const auto stream = DisplayListWriter().face({3}, true).face({}, true).face({3}, false).take();
  DisplayBundle bundle;
  const auto faces = parse_face_tessellations(stream);
  ASSERT_EQ(faces->size(), 3u);
  ASSERT_TRUE(push_mesh(bundle, stream, *faces));
  // Three faces were parsed but only two are listed: the one without vertices is dropped when the
  // mesh is built, not by the parser.
  EXPECT_EQ(bundle.meshes[0].dump(), R"({"offset":0,"vertices":6,"indices":6,"normals":false,"faces":[1,1]})");
  EXPECT_EQ(bundle.data.size(), 6u * 12 + 6 * 4);
  // A face without normals and no vertices does not spoil the others' normals.
  const auto stream2 = DisplayListWriter().face({3}, true).face({}, false).take();
  DisplayBundle bundle2;
  ASSERT_TRUE(push_mesh(bundle2, stream2, *parse_face_tessellations(stream2)));
  EXPECT_TRUE(bundle2.meshes[0]["normals"].get<bool>());
}

// Ids and colours are set by hand here, as the plain stream carries none. Both lists run parallel
// to the faces that have vertices, with null where a face has no value, so the id 5 of the empty
// middle face must not appear.
TEST(FaceTessellations, FaceIdsAndColoursAreListedPerFaceWithVertices) {
  const auto stream = DisplayListWriter().face({3}).face({}).face({3}).take();
  auto faces = *parse_face_tessellations(stream);
  faces[0].face_id = -1;
  faces[1].face_id = 5;  // no vertices: no entry
  faces[2].color = 0x102030;
  DisplayBundle bundle;
  ASSERT_TRUE(push_mesh(bundle, stream, faces));
  // The id -1 is written as an unsigned 32-bit number, hence 4294967295.
  EXPECT_EQ(bundle.meshes[0]["faceIds"].dump(), "[4294967295,null]");
  EXPECT_EQ(bundle.meshes[0]["faceColors"].dump(), "[null,1056816]");
}

// One bad block makes the parser give up the whole stream instead of returning the faces it could
// read. Each patched case changes a single number of a stream that parses, so a failure points at
// one check.
TEST(FaceTessellations, MalformedBlocksSpoilTheWholeStream) {
  struct Case {
    const char* what;
    ByteVector stream;
  };
  // Takes the stream by value, so each case patches its own copy and the good one stays whole for
  // the check at the end.
  auto with_patch = [](ByteVector bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
  };
  const ByteVector good = DisplayListWriter().face({3, 4}).take();
  // Layout of that block: strips header 16 + 8, vertices header at 24 (count at 36).
  const std::size_t vertices_head = 24, normals_head = 24 + 16 + 7 * 12;
  // Steps over the normals' header and data, an array of one 4-byte element with its header, and
  // the header of the strip sizes. With 7 vertices the normals start at 124, so this is 124 + 16 +
  // 84 + 16 + 4 + 16 = 260.
  const std::size_t strip_sizes_data = normals_head + 16 + 7 * 12 + 16 + 4 + 16;
  // The strips of 3 and 4 need 7 vertices, so a vertex count of 8 contradicts them, and a normal
  // count of 3 is neither none nor one for each vertex.
  const Case cases[] = {
      {"strip of 2", DisplayListWriter().face({2}).take()},
      {"strip counts do not add up", with_patch(good, vertices_head + 12, 8)},
      {"normal count neither 0 nor V", with_patch(good, normals_head + 12, 3)},
      {"wrong strip size", with_patch(good, strip_sizes_data, 5)},
      {"truncated", ByteVector(good.begin(), good.end() - 2)},
      {"marker in the last 15 bytes", ByteVector{4, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(parse_face_tessellations(c.stream));
  }
  // The unpatched stream parses, so the refusals above come from the patches and not from the way
  // the stream was built.
  EXPECT_TRUE(parse_face_tessellations(good));
}

// The values 4, 8, 2 open a block, but here no vertex array follows the strip counts. Such a
// chance match is passed over and the search goes on to the real face, unlike a block that starts
// properly and then breaks.
TEST(FaceTessellations, MarkerWithoutVertexArrayIsNotABlock) {
  const auto stream = DisplayListWriter().u32(4).u32(8).u32(2).u32(1).u32(3).u32(0).face({3}).take();
  const auto faces = parse_face_tessellations(stream);
  ASSERT_TRUE(faces);
  EXPECT_EQ(faces->size(), 1u);
  // An empty stream gives an empty list, not a failure; callers can tell "no faces" from
  // "damaged".
  EXPECT_TRUE(parse_face_tessellations(ByteVector{})->empty());
}

// A stored string is FF FE FF, a length in UTF-16 units and the units, low byte first. The length
// takes one byte, or after FF two bytes, or after three FF four bytes. All three forms are read
// here, and both longer ones are tried just over the limit.
TEST(ReadCstring, LengthsAndLimits) {
  const ByteVector ab = {0xFF, 0xFE, 0xFF, 0x02, 0x41, 0x00, 0x42, 0x00};
  const auto s = read_cstring(ab, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "AB");
  // The end is where the next field starts: 4 bytes of prefix and length and 2 * 2 bytes of text.
  EXPECT_EQ(s->end, 8u);
  EXPECT_FALSE(read_cstring(ByteVector{0xFF, 0xFE, 0xFF, 0xFF, 0x01, 0x10}, 0));  // 4097 units
  // 300 units do not fit a one-byte length, so this has to go through a longer form.
  const auto long_form = fixtures::stored_string(std::string(300, 'x'));
  EXPECT_EQ(read_cstring(long_form, 0)->text.size(), 300u);
  ByteVector u32_form = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'q', 0};
  EXPECT_EQ(read_cstring(u32_form, 0)->text, "q");
  u32_form[7] = 0x10;  // 0x1001 units: over the limit
  EXPECT_FALSE(read_cstring(u32_form, 0));
  EXPECT_FALSE(read_cstring(ByteVector{0xFF, 0xFE, 0xFF, 0x02, 0x41, 0x00}, 0));        // past the end
  EXPECT_FALSE(read_cstring(ByteVector{0xFF, 0xFE, 0xFF, 0x01, 0x00, 0xD8}, 0));        // lone surrogate
  EXPECT_FALSE(read_cstring(ByteVector{0xFF, 0xFE, 0xFE, 0x00}, 0));                    // no prefix
  // Only one byte is left from offset 7, too few for the prefix.
  EXPECT_FALSE(read_cstring(ab, 7));
  // The units D83D and DE00 are a surrogate pair, which must become one code point of four UTF-8
  // bytes rather than two broken ones.
  EXPECT_EQ(read_cstring(ByteVector{0xFF, 0xFE, 0xFF, 0x02, 0x3D, 0xD8, 0x00, 0xDE}, 0)->text, "\xF0\x9F\x98\x80");
}

// Without body records the mesh sits on the root and the second part of its key is null. The
// matrix is the identity as three rows of four, the last number of each row being the offset.
TEST(PartDisplay, OneBodyIsOneMeshOnTheRoot) {
  const auto bundle = part_display(DisplayListWriter().face({3}).face({4}).take(), "/x/My part.SLDPRT");
  ASSERT_TRUE(bundle);
  ASSERT_EQ(bundle->nodes.size(), 1u);
  EXPECT_EQ(bundle->nodes[0].dump(),
            R"({"id":1,"parentId":null,"name":"My part","mesh":0,"key":["",null],)"
            R"("matrix":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0]})");
}

TEST(PartDisplay, BodiesBecomeNodesOnlyWhenTheyCoverEveryFaceUnderDistinctNames) {
  struct Case {
    const char* what;
    ByteVector stream;
    std::vector<std::string> leaf_names;  // empty: one mesh on the root
  };
  // A body record closes a run: it owns the faces since the record before it. In the first case
  // Boss1 gets one face and Cut2 two. Records with no new faces in front of them, such as "early"
  // and "again", leave no node.
  const Case cases[] = {
      {"two bodies", DisplayListWriter().face({3}).body("Solid/Boss1").face({3}).face({3}).body("Cut2").take(),
       {"Boss1", "Cut2"}},
      {"same name twice", DisplayListWriter().face({3}).body("A").face({3}).body("A").take(), {}},
      {"last body ends before the last face", DisplayListWriter().face({3}).body("A").face({3}).body("B").face({3}).take(), {}},
      {"record before any face and records without faces between",
       DisplayListWriter().body("early").face({3}).body("A").body("again").face({3}).body("B").take(), {"A", "B"}},
      {"empty name is skipped", DisplayListWriter().face({3}).body("").face({3}).body("B").take(), {}},
      {"name ending in a slash", DisplayListWriter().face({3}).body("X/").face({3}).body("Y").take(), {"", "Y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bundle = part_display(c.stream);
    ASSERT_TRUE(bundle);
    // The fallback is still a display: all faces go into mesh 0 on the root and the body names are
    // lost.
    if (c.leaf_names.empty()) {
      EXPECT_EQ(bundle->nodes.size(), 1u);
      EXPECT_EQ(bundle->nodes[0]["mesh"], 0);
      continue;
    }
    ASSERT_EQ(bundle->nodes.size(), 1 + c.leaf_names.size());
    EXPECT_FALSE(bundle->nodes[0].contains("mesh"));
    for (std::size_t i = 0; i < c.leaf_names.size(); ++i) {
      const Json& node = bundle->nodes[i + 1];
      // The root has id 1 and comes first in the list, so leaf i is node i + 1 with id i + 2.
      EXPECT_EQ(node["id"], i + 2);
      EXPECT_EQ(node["parentId"], 1);
      EXPECT_EQ(node["name"], c.leaf_names[i]);
      EXPECT_EQ(node["mesh"], i);
    }
  }
  // The node's name is only what follows the last slash, while the key keeps the full stored name.
  const auto two = part_display(cases[0].stream);
  EXPECT_EQ(two->nodes[1].dump(),
            R"({"id":2,"parentId":1,"name":"Boss1","mesh":0,"key":["","Solid/Boss1"],)"
            R"("matrix":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0]})");
  EXPECT_EQ(two->meshes[1]["faces"].dump(), "[1,1]");
  // The second mesh starts right after the first, whose single triangle takes 72 bytes of
  // positions and normals and 12 of indices: 84.
  EXPECT_EQ(two->meshes[1]["offset"], 3 * 12 * 2 + 3 * 4);
}

// These inputs give an empty result, whether the stream is absent, damaged or empty of geometry or
// the path is not that of a part.
TEST(PartDisplay, UnusableDisplayListsGiveNoDisplay) {
  struct Case {
    const char* what;
    StreamMap streams;
    const char* path;
  };
  const ByteVector good = DisplayListWriter().face({3}).take();
  ByteVector bad_body = DisplayListWriter().face({3}).take();
  // The added string announces five units, but a single byte follows, so the body's name cannot be
  // read.
  bad_body.insert(bad_body.end(), {6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0x05, 'a'});
  const Case cases[] = {
      {"no streams", {}, "a.sldprt"},
      {"no display list", {{"swXmlContents/COMPINSTANCETREE", good}}, "a.sldprt"},
      {"no face block", {{"Contents/DisplayLists", ByteVector(100, 7)}}, "a.sldprt"},
      {"strip of 2", {{"Contents/DisplayLists", DisplayListWriter().face({3}).face({2}).take()}}, "a.sldprt"},
      {"only faces without vertices", {{"Contents/DisplayLists", DisplayListWriter().face({}).take()}}, "a.sldprt"},
      {"unreadable body name", {{"Contents/DisplayLists", bad_body}}, "a.sldprt"},
      {"assembly", {{"Contents/DisplayLists", good}}, "a.sldasm"},
      {"no extension", {{"Contents/DisplayLists", good}}, "sldprt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(saved_display_from_streams(c.streams, c.path, no_assembly_services()));
  }
  // The extension is matched without regard to case. The same stream was refused twice above, so
  // there the path alone decided.
  EXPECT_TRUE(saved_display_from_streams({{"Contents/DisplayLists", good}}, "A.SlDpRt", no_assembly_services()));
}

TEST(PartDisplay, RootIsNamedAfterTheFileStem) {
  // Only the last extension is cut off, and a name that is nothing but a dot and letters counts as
  // a stem and is kept whole.
  EXPECT_EQ(file_stem_name("/a/b/part.v2.sldprt"), "part.v2");
  EXPECT_EQ(file_stem_name("/a/b/.sldprt"), ".sldprt");
  EXPECT_EQ(file_stem_name("/a/b/noext"), "noext");
  EXPECT_EQ(file_stem_name(""), "");
  EXPECT_EQ(file_stem_name("/a/b\xFF.sldprt"), "b\xEF\xBF\xBD");
  // As the name reads in the document list: one U+FFFD for the broken sequence.
  EXPECT_EQ(file_stem_name("/a/a\xE2\x82x.sldprt"), "a\xEF\xBF\xBDx");
}

// The result has two layers: the outer one fails when the file cannot be read, the inner one is
// empty when it was read but holds no display. Only the missing file may give an error.
TEST(ReadSavedDisplay, FilesOnDisk) {
  fixtures::TempDir dir;
  const auto part = dir.write("Bracket.sldprt", fixtures::part_file(DisplayListWriter().face({3}).take()));
  const auto ole_part = dir.write("Old.sldprt", fixtures::ole_file({{"Contents/DisplayLists", DisplayListWriter().face({3}).take()}}));
  // The stream is there only under a longer name, which does not count as the display list.
  const auto zlb_part = dir.write("Zlb.sldprt", fixtures::ole_file({{"Contents/DisplayLists__ZLB", ByteVector(64, 1)}}));
  const auto empty = dir.write("Empty.sldprt", {});
  const auto text = dir.write("Text.sldprt", {'h', 'e', 'l', 'l', 'o', '\n'});

  auto bundle = read_saved_display(part, no_assembly_services());
  ASSERT_TRUE(bundle);
  ASSERT_TRUE(*bundle);
  EXPECT_EQ((*bundle)->nodes[0]["name"], "Bracket");
  EXPECT_TRUE(read_saved_display(ole_part, no_assembly_services()).value().has_value());
  for (const auto& none : {zlb_part, empty, text}) {
    SCOPED_TRACE(none.string());
    auto result = read_saved_display(none, no_assembly_services());
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
  }
  auto missing = read_saved_display(dir.path() / "missing.sldprt", no_assembly_services());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Os);
}

}  // namespace
}  // namespace tessora::saved_display
