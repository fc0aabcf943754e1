/*
 * Checks how a DisplayBundle becomes bytes and how boxes are measured from it. encode_bundle
 * consumes the bundle and returns a header, a four-byte length followed by space-padded JSON, with
 * the data block beside it. display_bounds takes the bundle unencoded, goes from its nodes to the
 * meshes and on to the floats in the data block, and returns a box per key text. One leaf it
 * cannot measure costs the whole result, while a bundle without leaves gives an empty map.
 */
#include "saved_display/bundle.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace tessora::saved_display {
namespace {

// The count covers the padded JSON but not these four bytes themselves.
std::uint32_t length_prefix(const EncodedBundle& e) {
  std::uint32_t n;
  std::memcpy(&n, e.header.data(), 4);
  return n;
}

std::string header_text(const EncodedBundle& e) { return std::string(e.header.begin() + 4, e.header.end()); }

TEST(EncodeBundle, PadsTheHeaderWithSpacesToAMultipleOfFour) {
  // {"nodes":[],"meshes":[]} is 24 bytes; each extra character of a name moves the padding.
  for (std::size_t extra = 0; extra < 4; ++extra) {
    DisplayBundle bundle;
    // With an empty name the JSON is 35 bytes, so the four passes give 35, 36, 37 and 38 bytes and
    // need 1, 0, 3 and 2 spaces.
    bundle.nodes.push_back(Json::object({{"name", std::string(extra, 'x')}}));
    const std::string json = R"({"nodes":[{"name":")" + std::string(extra, 'x') + R"("}],"meshes":[]})";
    auto encoded = encode_bundle(std::move(bundle));
    ASSERT_TRUE(encoded);
    const std::size_t padded = (json.size() + 3) / 4 * 4;
    EXPECT_EQ(length_prefix(*encoded), padded);
    EXPECT_EQ(header_text(*encoded), json + std::string(padded - json.size(), ' '));
    EXPECT_TRUE(encoded->data.empty());
  }
}

TEST(EncodeBundle, DataBlockIsMovedNotCopied) {
  DisplayBundle bundle;
  bundle.meshes.push_back(Json::object({{"offset", 0}, {"vertices", 1}}));
  bundle.data.assign(12, 0xAB);
  // The address has to be taken before the move; it matches afterwards only if the buffer itself
  // was handed over.
  const auto* before = bundle.data.data();
  auto encoded = encode_bundle(std::move(bundle));
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->data.data(), before);
  EXPECT_EQ(header_text(*encoded), R"({"nodes":[],"meshes":[{"offset":0,"vertices":1}]})" "   ");
}

TEST(EncodeBundle, InvalidUtf8IsReplacedNotAnError) {
  DisplayBundle bundle;
  bundle.nodes.push_back(Json::object({{"name", "a\xFF"}}));
  auto encoded = encode_bundle(std::move(bundle));
  ASSERT_TRUE(encoded);
  EXPECT_NE(header_text(*encoded).find("a\xEF\xBF\xBD"), std::string::npos);
}

// A bundle of leaves over one data block; each leaf names its key, matrix and mesh.
DisplayBundle bundle_with_vertices(const std::vector<float>& xyz) {
  DisplayBundle b;
  b.data.resize(xyz.size() * 4);
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!xyz.empty()) std::memcpy(b.data.data(), xyz.data(), b.data.size());
  b.meshes.push_back(Json::object({{"offset", 0}, {"vertices", xyz.size() / 3}}));
  return b;
}

Json leaf(Json key, Json matrix = identity_matrix(), Json mesh = 0) {
  return Json::object({{"mesh", mesh}, {"key", std::move(key)}, {"matrix", std::move(matrix)}});
}

TEST(DisplayBounds, PlacesVerticesInMillimetres) {
  auto b = bundle_with_vertices({0.001f, 0.002f, 0.003f});
  b.nodes.push_back(Json::object({{"id", 1}}));  // not a leaf
  // The second place of the key holds no text, so the first place names the box, here with the
  // empty string.
  b.nodes.push_back(leaf(Json::array({"", nullptr})));
  const auto bounds = display_bounds(b);
  ASSERT_TRUE(bounds);
  ASSERT_EQ(bounds->size(), 1u);
  const auto& box = bounds->at("");
  const double expected[6] = {1, 2, 3, 1, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(box[i], expected[i], 1e-4);

  auto moved = bundle_with_vertices({0, 0, 0, 0.001f, 0, 0});
  // A quarter turn about z and a shift of 10 mm along x.
  moved.nodes.push_back(leaf(Json::array({"c@asm", "Body"}), Json::array({0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0})));
  const auto turned = display_bounds(moved)->at("Body");
  EXPECT_NEAR(turned[0], 10, 1e-9);
  EXPECT_NEAR(turned[1], 0, 1e-9);
  EXPECT_NEAR(turned[4], 1, 1e-4);
}

TEST(DisplayBounds, AnyUnmeasurableLeafGivesNone) {
  struct Case {
    const char* what;
    std::vector<Json> nodes;
  };
  const Json key = Json::array({"", "Body"});
  const Case cases[] = {
      {"same key text twice", {leaf(key), leaf(Json::array({"other", "Body"}))}},
      {"matrix of 13 numbers", {leaf(key, Json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}))}},
      {"matrix with text", {leaf(key, Json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, "0"}))}},
      {"mesh out of range", {leaf(key, identity_matrix(), 5)}},
      {"key without text", {leaf(Json::array({nullptr, nullptr}))}},
      {"no key", {Json::object({{"mesh", 0}, {"matrix", identity_matrix()}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = bundle_with_vertices({1, 2, 3});
    b.nodes = c.nodes;
    EXPECT_FALSE(display_bounds(b));
  }
  auto past_end = bundle_with_vertices({1, 2, 3});
  past_end.meshes[0]["vertices"] = 2;
  past_end.nodes.push_back(leaf(key));
  EXPECT_FALSE(display_bounds(past_end));
  auto huge = bundle_with_vertices({1, 2, 3});
  // 12 x 2^62 is 3 x 2^64, which wraps to 0 in 64 bits and would then seem to fit the 12-byte
  // block.
  huge.meshes[0]["vertices"] = std::uint64_t{1} << 62;  // 12 V overflows
  huge.nodes.push_back(leaf(key));
  EXPECT_FALSE(display_bounds(huge));
  auto none = bundle_with_vertices({});
  none.nodes.push_back(leaf(key));
  EXPECT_FALSE(display_bounds(none));
  auto infinite = bundle_with_vertices({std::numeric_limits<float>::quiet_NaN(), 0, 0});
  infinite.nodes.push_back(leaf(key));
  EXPECT_FALSE(display_bounds(infinite));
  auto no_leaves = bundle_with_vertices({1, 2, 3});
  // A mesh of -1 does not make a node a leaf; otherwise the missing key would fail the bundle, as
  // in the "no key" case above.
  no_leaves.nodes.push_back(Json::object({{"mesh", -1}}));
  EXPECT_TRUE(display_bounds(no_leaves)->empty());
}

}  // namespace
}  // namespace tessora::saved_display
