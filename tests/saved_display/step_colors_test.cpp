#include "saved_display/step_colors.hpp"

#include <gtest/gtest.h>

namespace tessora::saved_display {
namespace {

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;

struct Case {
  const char* what;
  Json node;  // "mesh" 0 and a key are added
  Json mesh;  // "faces" given per case
  PartDisplayColors expected;
};

TEST(DisplayFaceColors, ColourPrecedenceAndBodies) {
  const Case cases[] = {
      {"no colours: the default", {}, {{"faces", {1, 1}}}, {kDefaultColor, {}}},
      {"mesh colour", {}, {{"faces", {1}}, {"color", kBlue}}, {kBlue, {}}},
      {"node colour over mesh colour", {{"color", kRed}}, {{"faces", {1}}, {"color", kBlue}}, {kRed, {}}},
      {"all faces one colour other than the part's", {{"color", kRed}},
       {{"faces", {1, 1}}, {"faceColors", {kGreen, kGreen}}}, {kGreen, {}}},
      {"red red blue with ids", {{"color", kGreen}},
       {{"faces", {1, 1, 1}}, {"faceColors", {kRed, kRed, kBlue}}, {"faceIds", {7, 8, 9}}},
       {kGreen, {{{7, kRed}, {8, kRed}, {9, kBlue}}}}},
      {"null falls back to the mesh, then to the part", {{"faceColors", {nullptr, nullptr}}},
       {{"faces", {1, 1}}, {"faceColors", {kBlue, nullptr}}, {"faceIds", {1, 2}}},
       {kDefaultColor, {{{1, kBlue}, {2, kDefaultColor}}}}},
      {"body ends split the maps", {{"bodyEnds", {2, 5}}, {"faceIds", {0, 1, 2, 3, 4}}},
       {{"faces", {1, 1, 1, 1, 1}}, {"faceColors", {kRed, kRed, kBlue, kBlue, kBlue}}},
       {kDefaultColor, {{{0, kRed}, {1, kRed}}, {{2, kBlue}, {3, kBlue}, {4, kBlue}}}}},
      {"float ids are ignored, negative ids kept", {},
       {{"faces", {1, 1}}, {"faceColors", {kRed, kBlue}}, {"faceIds", {3.0, -1}}},
       {kDefaultColor, {{{-1, kBlue}}}}},
      {"no faces: the part colour", {{"color", kRed}}, {{"faces", Json::array()}}, {kRed, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayBundle bundle;
    Json node = c.node.is_null() ? Json::object() : c.node;
    node["mesh"] = 0;
    node["key"] = Json::array({"", nullptr});
    bundle.nodes.push_back(std::move(node));
    bundle.meshes.push_back(c.mesh);
    const auto colors = display_face_colors(bundle);
    ASSERT_EQ(colors.size(), 1u);
    EXPECT_EQ(colors.at("").color, c.expected.color);
    EXPECT_EQ(colors.at("").bodies, c.expected.bodies);
  }
}

TEST(DisplayFaceColors, KeysAndLeaves) {
  DisplayBundle bundle;
  bundle.meshes.push_back(Json::object({{"faces", {1}}}));
  bundle.nodes.push_back(Json::object({{"id", 1}}));  // no mesh: skipped
  bundle.nodes.push_back(Json::object({{"mesh", 0}, {"key", {"a@asm", "Body"}}, {"color", kRed}}));
  bundle.nodes.push_back(Json::object({{"mesh", 0}, {"key", {"b@asm", nullptr}}}));
  bundle.nodes.push_back(Json::object({{"mesh", 0}, {"key", {"c@asm", "Body"}}, {"color", kBlue}}));
  bundle.nodes.push_back(Json::object({{"mesh", 0}}));
  const auto colors = display_face_colors(bundle);
  EXPECT_EQ(colors.size(), 3u);
  EXPECT_EQ(colors.at("Body").color, kBlue);  // the later leaf replaces the earlier
  EXPECT_EQ(colors.at("b@asm").color, kDefaultColor);
  EXPECT_TRUE(colors.contains(""));
}

}  // namespace
}  // namespace tessora::saved_display
