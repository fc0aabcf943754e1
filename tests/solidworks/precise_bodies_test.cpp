// Choosing a part's blocks for one configuration, converting them, and reading their face
// colours, on part files built here.
#include "solidworks/precise_bodies.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "precise_fixtures.hpp"
#include "solidworks/part_face_colours.hpp"

namespace tessora::solidworks {
namespace {

using namespace fixtures;
namespace fs = std::filesystem;
namespace sdf = saved_display::fixtures;

using Streams = std::vector<std::pair<std::string, ByteVector>>;

// Takes the place of the geometry conversion: the body's name becomes its STEP text, so a test can
// tell from the text which bodies were chosen and in what order. Names are looked up by the body's
// node index in the file.
Result<TranslatedBody> name_translator(const xt::TransmitFile& file, const xt::Node&, std::uint32_t index) {
  const auto names = read_body_names(file);
  const auto it = names.find(index);
  return TranslatedBody{it == names.end() ? "unnamed" : it->second, {}, false};
}

// Configurations "Short" (id 0) and "Long" (id 1); the marked one is the most recent.
ByteVector features(const char* marked) { return features_of({{"0", "Short", ""}, {"1", "Long", ""}}, marked); }

// Each name gets a block of its own with one body in it, so two streams can share a block byte for
// byte. With partition false the block headers lack the partition mark, whatever the stream is
// called.
ByteVector body_stream(std::initializer_list<const char16_t*> names, bool partition = true) {
  std::vector<ByteVector> blocks;
  for (const char16_t* name : names) blocks.push_back(part_block({{std::u16string(name)}}, partition));
  return stream_of_blocks(blocks);
}

// GoogleTest builds a new fixture object for each test, so every test has its own directory, while
// the cases inside one test share it.
class PartFiles : public ::testing::Test {
 protected:
  // Streams go into an OLE container under the names given. The default file name matters to the
  // tests, as one error message quotes its stem, Bracket.
  fs::path part(const Streams& streams, const std::string& name = "Bracket.SLDPRT") {
    return dir_.write(name, sdf::ole_file(streams));
  }
  sdf::TempDir dir_;
};

// Joins the body texts with spaces, or gives the error message after a prefix, so that one string
// comparison covers success, order and failure.
std::string describe(const Result<std::vector<PreciseBody>>& bodies) {
  if (!bodies) return "error: " + bodies.error().message();
  std::string out;
  for (const auto& body : *bodies) out += (out.empty() ? "" : " ") + body.step_text;
  return out;
}

// Each case runs the full load: pick the configuration, pick the streams that serve it, cut them
// into blocks, then convert. The LocalBodies streams are a second pass, used only when the
// partition pass finds no bodies.
TEST_F(PartFiles, ConfigurationsAndPasses) {
  // Id 1 is marked, so an empty request means Long and the stream Config-1-Partition.
  const ByteVector both = features("1");
  const ByteVector no_partition_blocks = body_stream({u"P"}, false);
  // The block parses but holds only a point, which separates a pass without bodies from a pass
  // without blocks.
  const ByteVector no_bodies = stream_of_blocks({part_block({})});
  // Nine bytes are declared with a stored size of 0, which the block cutter refuses. The
  // LocalBodies stream beside it in the last case shows that such an error is returned, not taken
  // as an empty pass.
  ByteVector bad_stream = section({.chunks = {{bytes_of("PS"), 9, ByteVector{}}}});
  struct Case {
    const char* what;
    Streams streams;
    std::string requested;
    std::string expected;  // body texts, or "error: " and the message ("@" stands for the path)
  };
  // In the case with ids 3, 1 and 2 under one name, id 1 is the smallest but keys no stream, so id
  // 2 is taken and the result is B. In the case of two streams holding A B and B C, the equal
  // block B is kept at its first place. Without a chosen configuration nothing is filtered, and
  // bodies under two different keys are then an error rather than a mix of configurations.
  const Case cases[] = {
      {"the most recent configuration",
       {{"swXmlContents/Features", both}, {"Config-0-Partition", body_stream({u"A"})},
        {"Config-1-Partition", body_stream({u"B"})}}, "", "B"},
      {"a name in another ASCII case",
       {{"swXmlContents/Features", both}, {"Config-0-Partition", body_stream({u"A"})},
        {"Config-1-Partition", body_stream({u"B"})}}, "sHORT", "A"},
      {"a split part: its own most recent configuration, not its parent's",
       {{"swXmlContents/Features", split_features("0")}, {"Config-0-Partition", body_stream({u"A"})}}, "défaut", "A"},
      {"a split part without a most recent configuration: the id its streams carry",
       {{"swXmlContents/Features", split_features(nullptr)}, {"Config-0-Partition", body_stream({u"A"})}}, "Défaut",
       "A"},
      {"one name, no id marked: the smallest id that keys a stream",
       {{"swXmlContents/Features", features_of({{"3", "Same", ""}, {"1", "Same", ""}, {"2", "Same", ""}}, nullptr)},
        {"Config-3-Partition", body_stream({u"C"})}, {"Config-2-Partition", body_stream({u"B"})}}, "Same", "B"},
      {"a name that matches none",
       {{"swXmlContents/Features", both}, {"Config-0-Partition", body_stream({u"A"})}}, "Middle",
       "error: @에 구성 Middle이 없습니다."},
      {"no configuration XML: no filter",
       {{"Config-7-Partition", body_stream({u"A", u"B"})}}, "Anything", "A B"},
      {"no most recent configuration: no filter",
       {{"swXmlContents/Features", features(nullptr)}, {"Config-7-Partition", body_stream({u"A"})}}, "", "A"},
      {"streams without a key serve every configuration",
       {{"swXmlContents/Features", both}, {"Partition", body_stream({u"K"})}}, "Short", "K"},
      {"two keys with bodies in one pass",
       {{"Config-0-Partition", body_stream({u"A"})}, {"Config-1-Partition", body_stream({u"B"})}}, "",
       "error: 정밀 형상의 활성 구성을 확인할 수 없습니다."},
      {"blocks without (partition): the LocalBodies pass",
       {{"Config-1-Partition", no_partition_blocks}, {"Config-1-FeatureBodies/LocalBodies", body_stream({u"L"}, false)}},
       "", "L"},
      {"partition blocks without bodies: the LocalBodies pass",
       {{"Partition", no_bodies}, {"Contents/FeatureBodies/LocalBodies", body_stream({u"L1", u"L2"})}}, "", "L1 L2"},
      {"the same block in two streams is converted once",
       {{"Config-1-Partition-a", body_stream({u"A", u"B"})}, {"Config-1-Partition-b", body_stream({u"B", u"C"})}}, "",
       "A B C"},
      {"streams in name order",
       {{"Partition-b", body_stream({u"B"})}, {"Partition-a", body_stream({u"A"})}}, "", "A B"},
      {"no bodies anywhere", {{"Partition", no_bodies}}, "", "error: @에 요청한 구성의 정밀 본체가 없습니다."},
      {"a stream that cannot be cut ends the read",
       {{"Partition", bad_stream}, {"FeatureBodies/LocalBodies", body_stream({u"L"})}}, "",
       "error: 정밀 형상 블록 길이가 올바르지 않습니다."},
  };
  for (const auto& c : cases) {
    const fs::path path = part(c.streams);
    std::string expected = c.expected;
    // The path depends on the temporary directory, so it can only be put into the expected message
    // at run time.
    if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path.string());
    EXPECT_EQ(describe(load_precise_bodies(path, c.requested, std::nullopt, {name_translator, 1})), expected)
        << c.what;
  }
}

// Covers a body filter that matches some or no bodies, and files that are missing or not a
// container.
TEST_F(PartFiles, FilterAndFileErrors) {
  const fs::path path = part({{"Config-0-Partition", body_stream({u"A"})}, {"Config-1-Partition", body_stream({u"B"})},
                              {"swXmlContents/Features", features("0")}});
  const ConversionSettings settings{name_translator, 1};
  EXPECT_EQ(describe(load_precise_bodies(path, "", std::set<std::string>{"A"}, settings)), "A");
  // An empty set is still a filter and lets no body through, unlike nullopt, which lets all of
  // them through.
  for (const BodyFilter& filter : {BodyFilter(std::set<std::string>{}), BodyFilter(std::set<std::string>{"Z"})}) {
    EXPECT_EQ(describe(load_precise_bodies(path, "", filter, settings)),
              "error: SolidWorks 읽기 실패 · Bracket에서 정밀 본체를 찾을 수 없습니다.");
    std::vector<PreciseBody> out;
    // The lower call treats a filter that matches nothing as success with an empty list;
    // load_precise_bodies is the one that turns this into an error. A caller of
    // read_precise_bodies must check for the empty list itself.
    EXPECT_TRUE(read_precise_bodies(path, "", filter, out, settings));
    EXPECT_TRUE(out.empty());
  }
  // Without a most recent configuration both keys have bodies; the filter does not hide that.
  const fs::path two = part({{"Config-0-Partition", body_stream({u"A"})}, {"Config-1-Partition", body_stream({u"B"})}},
                            "Two.SLDPRT");
  // The filter names only A, which lies under one key, yet the error stays: keys are checked on
  // the bodies found, before the filter counts.
  EXPECT_EQ(describe(load_precise_bodies(two, "", std::set<std::string>{"A"}, settings)),
            "error: 정밀 형상의 활성 구성을 확인할 수 없습니다.");

  // A file that cannot be opened is an operating system error, while one that opens but is no
  // container, such as 4096 zero bytes, is invalid data.
  auto missing = load_precise_bodies(dir_.path() / "missing.SLDPRT", "", std::nullopt, settings);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Os);
  const fs::path junk = dir_.write("junk.SLDPRT", ByteVector(4096, 0));
  auto unreadable = load_precise_bodies(junk, "", std::nullopt, settings);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "부품 파일을 읽을 수 없습니다.");
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::InvalidData);
}

// A channel is scaled by 255, rounded to nearest and clamped: 0.5 gives 127.5 and so 128,
// 127.4/255 gives 127, and 1.02 stays at 255. NaN has to be caught explicitly or by the order of
// comparisons, since converting it to an integer is undefined.
TEST(PartFaceColours, ChannelBytes) {
  const std::pair<double, std::uint32_t> cases[] = {{0, 0},    {1, 255},     {0.5, 128},  {127.4 / 255, 127},
                                                    {1.02, 255}, {-0.01, 0}, {NAN, 0},    {-INFINITY, 0}};
  for (const auto& [channel, byte] : cases) EXPECT_EQ(colour_channel_byte(channel), byte) << channel;
}

TEST_F(PartFiles, FaceColours) {
  // The bodies overlap in face ids on purpose: face 2 is in A and B with equal colours, face 3 is
  // in coloured B and uncoloured C, and face 5 is in D and E with different colours.
  const ByteVector block = part_block({{u"A", {1, 2}, std::array{1.0, 0.5, 0.0}},
                                       {u"B", {2, 3}, std::array{1.0, 0.5, 0.0}},
                                       {u"C", {3, 4}, std::nullopt},
                                       {u"D", {5}, std::array{0.0, 0.0, 1.0}},
                                       {u"E", {5}, std::array{0.0, 1.0, 0.0}}});
  auto colours = read_part_face_colours(part({{"Config-0-FeatureBodies/LocalBodies", stream_of_blocks({block})}}), "");
  ASSERT_TRUE(colours) << colours.error().message();
  // A face keeps a colour only if all the bodies that hold its id agree on it. The channels 1.0,
  // 0.5, 0.0 become 0xFF8000; faces 3 and 5 are in conflict and face 4 never had a colour, and all
  // three are listed as nullopt instead of being left out.
  const saved_display::PreciseFaceColours expected = {
      {1, 0xFF8000}, {2, 0xFF8000}, {3, std::nullopt}, {4, std::nullopt}, {5, std::nullopt}};
  EXPECT_EQ(*colours, expected);
  // The configuration is chosen as for the bodies: a split part's own, not its parent's.
  auto split = read_part_face_colours(
      part({{"swXmlContents/Features", split_features("0")}, {"Config-0-Partition", stream_of_blocks({block})}}),
      "Défaut");
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(*split, expected);

  // A negative face id fails the whole read; the face is not skipped.
  auto negative = read_part_face_colours(part({{"Partition", stream_of_blocks({part_block({{u"A", {-1}}})})}}), "");
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "잘못된 면 ID");

  const fs::path empty = part({{"Partition", stream_of_blocks({part_block({})})}});
  auto none = read_part_face_colours(empty, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), empty.string() + "에 요청한 구성의 정밀 본체가 없습니다.");
  // The content starts with PS, so the block cutter keeps it and the failure comes from the
  // transmit parser. Its message arrives here without the SolidWorks prefix that the body loader
  // puts on some errors.
  auto unreadable = read_part_face_colours(part({{"Partition", stream_of_blocks({bytes_of("PS junk")})}}), "");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::InvalidData);
  EXPECT_FALSE(unreadable.error().message().starts_with("SolidWorks")) << unreadable.error().message();
}

}  // namespace
}  // namespace tessora::solidworks
