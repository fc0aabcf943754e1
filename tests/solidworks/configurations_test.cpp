// The configurations of a part from its configuration XML.
#include "solidworks/configurations.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace tessora::solidworks {
namespace {

using saved_display::StreamMap;
using saved_display::fixtures::ByteVector;
using saved_display::fixtures::zlib_compress;

ByteVector bytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// The default namespace here covers the elements in body too, so the cases can write bare names
// such as swModel.
std::string features(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><swSolidWorks xmlns=\"http://www.solidworks.com/sw2003/schema\">" +
         body + "</swSolidWorks>";
}

// Id 1 appears under two names, "Long" in the model list and "Long (marked)" in the configuration
// list. Since kTwoRead expects "Long", the name met first must win, while the marked element still
// supplies the most recent id.
const std::string kTwo = features(
    R"(<swModelList><swModel id="2" swConfigurationName="Short" swConfigurationId="0"/>)"
    R"(<swModel id="3" swConfigurationName="Long" swConfigurationId="1"/></swModelList>)"
    R"x(<swConfigurationList><swConfiguration swName="Short" swID="0"/>)x"
    R"x(<swConfiguration swName="Long (marked)" swID="1" swMostRecentConfiguration="YES"/></swConfigurationList>)x");
const PartConfigurations kTwoRead = {"1", {{"0", "Short"}, {"1", "Long"}}};

TEST(Configurations, PlainAndCompressed) {
  const ByteVector packed = zlib_compress(bytes(kTwo));
  ByteVector prefixed = {0x10, 0x00, 0x00, 0x00};  // a length before the zlib data
  prefixed.insert(prefixed.end(), packed.begin(), packed.end());
  // 0x78 0x9C passes as a zlib header, but the zero after it opens a stored block whose length
  // check cannot match the bytes of packed, so inflating fails. The good data starts four bytes
  // in, and the empty result expected below means that the reader does not go on to look for it.
  ByteVector stray = {0x78, 0x9C, 0x00, 0x00};  // a header pair that starts no zlib data
  stray.insert(stray.end(), packed.begin(), packed.end());
  // White space after the root element is still well-formed XML, so the extra 1 MiB changes the
  // inflated size and not the configurations.
  ByteVector long_text = zlib_compress(bytes(kTwo + std::string(1 << 20, ' ')));
  struct Case {
    const char* what;
    StreamMap streams;
    PartConfigurations expected;
  };
  // Input that cannot be read gives an empty PartConfigurations, not an error. In the row with
  // both streams the plain one holds no configurations and the compressed one holds two, so the
  // empty result shows which was read.
  const Case cases[] = {
      {"plain", {{"swXmlContents/Features", bytes(kTwo)}}, kTwoRead},
      {"compressed behind a prefix", {{"swXmlContents/Features__ZLB", prefixed}}, kTwoRead},
      {"the plain stream when both exist",
       {{"swXmlContents/Features", bytes(features(""))}, {"swXmlContents/Features__ZLB", prefixed}},
       {}},
      {"a stray header pair", {{"swXmlContents/Features__ZLB", stray}}, {}},
      {"no zlib header at all", {{"swXmlContents/Features__ZLB", {1, 2, 3, 4}}}, {}},
      {"one byte", {{"swXmlContents/Features__ZLB", {0x78}}}, {}},
      {"neither stream", {{"Contents/DisplayLists", {1}}}, {}},
      {"byte order marks and NULs at both ends",
       {{"swXmlContents/Features", bytes("\xEF\xBB\xBF" + std::string(1, '\0') + kTwo + std::string(2, '\0') + "\xEF\xBB\xBF")}},
       kTwoRead},
      {"not UTF-8", {{"swXmlContents/Features", bytes(kTwo + "\xFF")}}, {}},
      {"a document type", {{"swXmlContents/Features", bytes("<!DOCTYPE swSolidWorks []>" + kTwo.substr(kTwo.find("?>") + 2))}}, {}},
      {"not well-formed", {{"swXmlContents/Features", bytes(kTwo.substr(0, kTwo.size() - 3))}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_configurations(c.streams), c.expected) << c.what;
  // Long text inflates whole up to the cap.
  EXPECT_EQ(read_configurations({{"swXmlContents/Features__ZLB", long_text}}), kTwoRead);
}

// The bodies put their elements straight under the root, without the list elements of kTwo, so the
// reader must not depend on those parents.
TEST(Configurations, WhichElementsCount) {
  struct Case {
    const char* what;
    std::string body;
    PartConfigurations expected;
  };
  // A swModel counts when it has both an id and a name. A swConfiguration counts when its mark is
  // exactly "YES", and then adds its id even without a name, as "a" with an empty string. The
  // "yes" row has both attributes and still adds nothing.
  const Case cases[] = {
      {"two marked: the later id",
       R"(<swConfiguration swName="A" swID="a" swMostRecentConfiguration="YES"/>)"
       R"(<swConfiguration swName="B" swID="b" swMostRecentConfiguration="YES"/>)",
       {"b", {{"a", "A"}, {"b", "B"}}}},
      {"a marked one without a name",
       R"(<swConfiguration swID="a" swMostRecentConfiguration="YES"/>)", {"a", {{"a", ""}}}},
      {"\"yes\" does not mark", R"(<swConfiguration swName="A" swID="a" swMostRecentConfiguration="yes"/>)", {}},
      {"models with only one of the two attributes",
       R"(<swModel swConfigurationId="1"/><swModel swConfigurationName="X"/>)", {}},
      {"the first name of an id stays",
       R"(<swModel swConfigurationId="1" swConfigurationName="First"/><swModel swConfigurationId="1" swConfigurationName="Second"/>)",
       {"", {{"1", "First"}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_configurations({{"swXmlContents/Features", bytes(features(c.body))}}), c.expected) << c.what;
}

TEST(Configurations, RealPartsNameTheirDefault) {
  const std::filesystem::path part =
      std::filesystem::path(TESSORA_TESTDATA) / "solidworks/sw2016_wecycler/01_01_11-nut_M5-DIN934.SLDPRT";
  if (!std::filesystem::exists(part)) GTEST_SKIP() << "sample files not found at " << TESSORA_TESTDATA;
  auto file = platform::File::open_read(part);
  ASSERT_TRUE(file);
  const auto streams = saved_display::read_streams(*file, saved_display::is_display_or_features_stream);
  ASSERT_TRUE(streams);
  const auto configurations = read_configurations(*streams);
  EXPECT_EQ(configurations.most_recent_id, "0");
  // at() throws if id "0" is absent, which GoogleTest reports as a failure of this test.
  EXPECT_EQ(configurations.names.at("0"), "Default");
}

}  // namespace
}  // namespace tessora::solidworks
