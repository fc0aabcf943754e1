/*
 * Checks the path from a saved display bundle to coloured precise faces. display_face_colors files
 * each node that has a mesh under its key, with a part colour, maps from face id to colour for its
 * bodies, and a sorted id list. link_face_colors picks the colour map that fits a list of precise
 * faces, and link_precise_body picks the precise body that fits a display body's ids. Both matches
 * weigh shared ids first and closeness in face count second, so their cases vary ids, sizes and
 * ties. The tests share constants but no state.
 */
#include "saved_display/step_colors.hpp"

#include <gtest/gtest.h>

namespace tessora::saved_display {
namespace {

constexpr std::uint32_t kFullRed = 0xFF0000, kFullBlue = 0x0000FF, kFullGreen = 0x00FF00;

struct Case {
  const char* what;
  Json node;  // "mesh" 0 and a key are added
  Json mesh;  // "faces" given per case
  // An empty list of bodies means that one colour covers the whole part.
  PartDisplayColors expected;
};

// A face takes the first colour found in this order: node face colours, mesh face colours, node
// colour, mesh colour, default. In the null case the node gives nothing, so the first face takes
// blue from the mesh and the second, null there too, ends at the default. When faces differ, the
// part colour is kept, green in the red red blue case though no face shows it. bodyEnds holds
// running ends: 2 and 5 split five faces into 0 to 1 and 2 to 4.
TEST(DisplayFaceColors, ColourPrecedenceAndBodies) {
  const Case cases[] = {
      {"no colours: the default", {}, {{"faces", {1, 1}}}, {kDefaultColor, {}}},
      {"mesh colour", {}, {{"faces", {1}}, {"color", kFullBlue}}, {kFullBlue, {}}},
      {"node colour over mesh colour", {{"color", kFullRed}}, {{"faces", {1}}, {"color", kFullBlue}}, {kFullRed, {}}},
      {"all faces one colour other than the part's", {{"color", kFullRed}},
       {{"faces", {1, 1}}, {"faceColors", {kFullGreen, kFullGreen}}}, {kFullGreen, {}}},
      {"red red blue with ids", {{"color", kFullGreen}},
       {{"faces", {1, 1, 1}}, {"faceColors", {kFullRed, kFullRed, kFullBlue}}, {"faceIds", {7, 8, 9}}},
       {kFullGreen, {{{7, kFullRed}, {8, kFullRed}, {9, kFullBlue}}}}},
      {"null falls back to the mesh, then to the part", {{"faceColors", {nullptr, nullptr}}},
       {{"faces", {1, 1}}, {"faceColors", {kFullBlue, nullptr}}, {"faceIds", {1, 2}}},
       {kDefaultColor, {{{1, kFullBlue}, {2, kDefaultColor}}}}},
      {"body ends split the maps", {{"bodyEnds", {2, 5}}, {"faceIds", {0, 1, 2, 3, 4}}},
       {{"faces", {1, 1, 1, 1, 1}}, {"faceColors", {kFullRed, kFullRed, kFullBlue, kFullBlue, kFullBlue}}},
       {kDefaultColor, {{{0, kFullRed}, {1, kFullRed}}, {{2, kFullBlue}, {3, kFullBlue}, {4, kFullBlue}}}}},
      {"float ids are ignored, negative ids kept", {},
       {{"faces", {1, 1}}, {"faceColors", {kFullRed, kFullBlue}}, {"faceIds", {3.0, -1}}},
       {kDefaultColor, {{{-1, kFullBlue}}}}},
      {"no faces: the part colour", {{"color", kFullRed}}, {{"faces", Json::array()}}, {kFullRed, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayBundle bundle;
    // A case that writes {} for its node holds a null Json, which becomes an object here before
    // fields are added.
    Json node = c.node.is_null() ? Json::object() : c.node;
    node["mesh"] = 0;
    // With a null second element the entry is filed under the first, hence the lookups by the
    // empty string below.
    node["key"] = Json::array({"", nullptr});
    bundle.nodes.push_back(std::move(node));
    bundle.meshes.push_back(c.mesh);
    const auto colors = display_face_colors(bundle);
    ASSERT_EQ(colors.size(), 1u);
    EXPECT_EQ(colors.at("").color, c.expected.color);
    EXPECT_EQ(colors.at("").bodies, c.expected.bodies);
  }
}

// The id list is filled even when one colour covers the part and bodies stays empty. A null in the
// node's list is dropped, not filled from the mesh: 5, null, 2, 5 over a mesh full of 7 gives 2,
// 5. The id 4294967295 must stay positive, so it cannot pass through a signed 32-bit integer.
TEST(DisplayFaceColors, EveryFaceIdOfALeafWhateverItsColours) {
  struct Case {
    const char* what;
    Json node;
    Json mesh;
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {"one colour: the ids all the same", Json::object(), {{"faces", {1, 1, 1}}, {"faceIds", {9, 3, 4294967295u}}},
       {3, 9, 4294967295}},
      {"the node's ids over the mesh's, sorted once each", {{"faceIds", {5, nullptr, 2, 5}}},
       {{"faces", {1, 1, 1, 1}}, {"faceIds", {7, 7, 7, 7}}, {"faceColors", {kFullRed, kFullBlue, kFullRed, kFullBlue}}}, {2, 5}},
      {"no ids", Json::object(), {{"faces", {1}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayBundle bundle;
    Json node = c.node;
    node["mesh"] = 0;
    node["key"] = Json::array({"", "Body"});
    bundle.nodes.push_back(std::move(node));
    bundle.meshes.push_back(c.mesh);
    EXPECT_EQ(display_face_colors(bundle).at("Body").face_ids, c.expected);
  }
}

// The second key element names the entry, the first one serves when the second is null, and a node
// without a key goes under the empty string. Four leaves therefore give three entries, since two
// of them are called Body.
TEST(DisplayFaceColors, KeysAndLeaves) {
  DisplayBundle bundle;
  // The leaves share this mesh, which has no colour of its own, so differences in the result come
  // from the nodes.
  bundle.meshes.push_back(Json::object({{"faces", {1}}}));
  bundle.nodes.push_back(Json::object({{"id", 1}}));  // no mesh: skipped
  bundle.nodes.push_back(Json::object({{"mesh", 0}, {"key", {"a@asm", "Body"}}, {"color", kFullRed}}));
  bundle.nodes.push_back(Json::object({{"mesh", 0}, {"key", {"b@asm", nullptr}}}));
  bundle.nodes.push_back(Json::object({{"mesh", 0}, {"key", {"c@asm", "Body"}}, {"color", kFullBlue}}));
  bundle.nodes.push_back(Json::object({{"mesh", 0}}));
  const auto colors = display_face_colors(bundle);
  EXPECT_EQ(colors.size(), 3u);
  EXPECT_EQ(colors.at("Body").color, kFullBlue);  // the later leaf replaces the earlier
  EXPECT_EQ(colors.at("b@asm").color, kDefaultColor);
  EXPECT_TRUE(colors.contains(""));
}

// Precise faces with these ids (entity numbers do not matter).
std::vector<PreciseFace> precise(std::initializer_list<std::int64_t> ids) {
  std::vector<PreciseFace> out;
  std::uint64_t entity = 100;
  // Repeated ids still become separate faces, each with its own entity number.
  for (auto id : ids) out.push_back({entity++, id});
  return out;
}

// A score is the number of shared ids, then the difference in size. Against three precise faces,
// big shares 3 and is 2 larger while exact shares 3 and is 0 apart, so exact wins. Equal best
// scores are accepted, first body first, when the maps agree on the ids of the precise faces; a
// colour or an id that one map alone has among those is an error.
TEST(LinkFaceColors, TheBodySharingTheMostIdsThenClosestInSize) {
  const FaceColorMap small = {{1, kFullRed}};
  const FaceColorMap big = {{1, kFullRed}, {2, kFullRed}, {3, kFullRed}, {4, kFullBlue}, {5, kFullBlue}};
  const FaceColorMap exact = {{1, kFullGreen}, {2, kFullGreen}, {3, kFullGreen}};
  const FaceColorMap far = {{1, kFullRed}, {2, kFullRed}, {3, kFullRed}, {4, kFullRed}, {10, kFullRed}, {11, kFullRed}, {12, kFullRed},
                            {13, kFullRed}, {14, kFullRed}, {15, kFullRed}, {16, kFullRed}, {17, kFullRed}, {18, kFullRed}};
  struct Case {
    const char* what;
    std::vector<FaceColorMap> bodies;
    std::vector<PreciseFace> faces;
    std::optional<std::size_t> chosen;  // none: the error
  };
  const Case cases[] = {
      {"one body sharing one id, whatever its size", {far}, precise({1, 7, 8}), 0},
      {"(3, 2) and (3, 0): the second", {big, exact}, precise({1, 2, 3}), 1},
      {"(4, 9) beats (3, 0)", {exact, far}, precise({1, 2, 3, 4}), 1},
      {"no shared id", {small, exact}, precise({50, 51}), std::nullopt},
      {"a precise body without faces", {small}, {}, std::nullopt},
      {"equal scores that agree: the first", {{{1, kFullRed}, {2, kFullRed}}, {{1, kFullRed}, {2, kFullRed}}}, precise({1, 2}), 0},
      {"equal scores, a colour differs", {{{1, kFullRed}, {2, kFullRed}}, {{1, kFullRed}, {2, kFullBlue}}}, precise({1, 2}),
       std::nullopt},
      {"equal scores, an id only one of them has", {{{1, kFullRed}, {3, kFullRed}}, {{1, kFullRed}, {2, kFullRed}}}, precise({1, 2, 3}),
       std::nullopt},
      {"equal scores, disagreeing only on ids the precise body lacks", {{{1, kFullRed}, {8, kFullRed}}, {{1, kFullRed}, {9, kFullBlue}}},
       precise({1, 2}), 0},
  };
  for (const auto& c : cases) {
    const auto linked = link_face_colors(c.bodies, c.faces);
    if (!c.chosen) {
      ASSERT_FALSE(linked) << c.what;
      EXPECT_EQ(linked.error().message(), "표시 면 ID와 정밀 본체의 면 색상을 연결할 수 없습니다.");
      continue;
    }
    ASSERT_TRUE(linked) << c.what;
    // Compares addresses: the result points into the caller's vector, which must outlive it.
    EXPECT_EQ(*linked, &c.bodies[*c.chosen]) << c.what;
  }
  // Having no display bodies at all is a success with a null pointer, unlike having bodies of
  // which none fits.
  const auto none = link_face_colors({}, precise({1}));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

TEST(LinkFaceColors, ScoresCountEveryListedFace) {
  const std::vector<FaceColorMap> bodies = {{{1, kFullRed}, {2, kFullRed}}, {}};
  // Starts with one score to show that the function appends and leaves earlier entries alone.
  std::vector<FaceIdScore> scores = {{9, 9}};
  count_shared_face_ids(bodies, precise({1, 1, 3}), scores);
  // The id 1 is listed twice and counts twice, so the first body shares 2 with three faces against
  // its two ids, a difference of 1. The empty body shares 0 and is 3 apart.
  EXPECT_EQ(scores, (std::vector<FaceIdScore>{{9, 9}, {2, 1}, {0, 3}}));
  scores.clear();
  count_shared_face_ids(bodies, {}, scores);
  EXPECT_EQ(scores, (std::vector<FaceIdScore>{{0, 2}, {0, 0}}));
}

// The precise bodies of a part as face lists.
using PreciseBodies = std::vector<std::vector<PreciseFace>>;

// An error is reserved for a tie at the best score; finding no shared id is a success without a
// body. Ids 1, 48, 88 and 90 occur in both bracket bodies, so the second case list of eight ids
// scores 4 against one body and 8 against the other.
TEST(LinkPreciseBody, TheBodyWhoseFacesTheDisplayBodyShows) {
  // SolidWorks numbers each body's faces on its own, so single ids recur across bodies.
  const PreciseBodies bracket = {precise({1, 2, 3, 48, 88, 90, 4, 5, 6, 7}), precise({1, 48, 88, 90, 10, 11, 12, 13})};
  struct Case {
    const char* what;
    std::vector<std::int64_t> display;  // ascending
    PreciseBodies bodies;
    // Without an error text, nullopt here expects a successful call that links nothing.
    std::optional<std::size_t> chosen;
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"every id of the second body", {1, 10, 11, 12, 13, 48, 88, 90}, bracket, 1},
      {"every id of the first body", {1, 2, 3, 4, 5, 6, 7, 48, 88, 90}, bracket, 0},
      {"a display body missing a face without triangles", {1, 2, 3, 4, 5, 6, 48, 88, 90}, bracket, 0},
      {"equally many shared ids: the closer face count", {1, 2, 3}, {precise({1, 2, 3, 4, 5, 6}), precise({1, 2, 3})}, 1},
      {"no shared id", {20, 21}, bracket, std::nullopt},
      {"no display ids", {}, bracket, std::nullopt},
      {"no precise body", {1}, {}, std::nullopt},
      {"two bodies alike", {1, 2}, {precise({1, 2}), precise({1, 2})}, std::nullopt,
       "면 ID로 정밀 본체를 하나로 정할 수 없습니다."},
      {"a tie below a better body", {1, 2, 3}, {precise({1, 9}), precise({1, 8}), precise({1, 2, 3})}, 2},
      {"a tie above a worse body", {1, 2, 3}, {precise({1, 2, 9}), precise({1, 2, 8}), precise({1})}, std::nullopt,
       "면 ID로 정밀 본체를 하나로 정할 수 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The spans only view the case's own lists, which live as long as the table.
    std::vector<std::span<const PreciseFace>> bodies(c.bodies.begin(), c.bodies.end());
    const auto linked = link_precise_body(c.display, bodies);
    if (c.error) {
      ASSERT_FALSE(linked);
      EXPECT_EQ(linked.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(linked) << linked.error().message();
    EXPECT_EQ(*linked, c.chosen);
  }
}

}  // namespace
}  // namespace tessora::saved_display
