// The block selection and conversion on the SolidWorks parts of the shared test data, with a
// translator that only records what it is given: which parts find one configuration's bodies,
// which fail and why, which blocks they come from, and that the result depends neither on the
// number of threads nor on the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "real_blocks.hpp"
#include "shared_helpers.hpp"
#include "solidworks/part_face_colours.hpp"
#include "solidworks/precise_bodies.hpp"
#include "xt/reader.hpp"

namespace tessora::solidworks {
namespace {

using fixtures::texts;

namespace fs = std::filesystem;

// SolidWorks 2010 parts whose configurations each keep a partition of bodies but which name no
// configuration: nothing tells which one is active.
const std::set<std::string> kNoActiveConfiguration = {
    "sw2010_soldercubes/Circuit Boards/BatteryBoard.SLDPRT",
    "sw2010_soldercubes/Circuit Boards/Face Boards v2 Spacer.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Circuit Board.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Gear2.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Gear4.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Shaft 3.SLDPRT",
    "sw2010_soldercubes/Internal Structure/Structural Module Internals.SLDPRT",
    "sw2010_soldercubes/Potentiometer/Pot Gear v3.SLDPRT",
};

// The body's node index and its block's node count: enough to tell bodies and blocks apart.
Result<TranslatedBody> recording_translator(const xt::TransmitFile& file, const xt::Node&, std::uint32_t index) {
  return TranslatedBody{std::to_string(index) + ":" + std::to_string(file.nodes.size()), {{1, index}}, false};
}

class RealParts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto folder = xt::testing::testdata_folder(why);
    if (!folder) GTEST_SKIP() << why;
    folder_ = *folder / "solidworks";
  }
  fs::path folder_;
};

TEST_F(RealParts, EveryPartFindsOneConfigurationOrSaysWhyNot) {
  std::size_t parts = 0;
  for (const fs::path& part : xt::testing::shared_solidworks_parts(folder_.parent_path())) {
    ++parts;
    const std::string name = xt::testing::shared_part_name(folder_.parent_path(), part);
    const auto bodies = load_precise_bodies(part, "", std::nullopt, {recording_translator, 4});
    const auto colours = read_part_face_colours(part, "");
    if (kNoActiveConfiguration.contains(name)) {
      for (const Error* error : {bodies ? nullptr : &bodies.error(), colours ? nullptr : &colours.error()}) {
        ASSERT_NE(error, nullptr) << name;
        EXPECT_EQ(error->message(), "정밀 형상의 활성 구성을 확인할 수 없습니다.") << name;
        EXPECT_EQ(error->kind(), ErrorKind::InvalidData) << name;
      }
      continue;
    }
    ASSERT_TRUE(bodies) << name << ": " << bodies.error().message();
    ASSERT_TRUE(colours) << name << ": " << colours.error().message();
    EXPECT_FALSE(bodies->empty()) << name;
    EXPECT_FALSE(colours->empty()) << name;
  }
  if (parts == 0) GTEST_SKIP() << "no SolidWorks parts under " << folder_;
}

// The blocks of the one group that has bodies.
std::vector<Block> chosen_blocks(const fs::path& part, const std::string& configuration) {
  std::vector<Block> chosen;
  const Status status = select_precise_blocks(part, configuration, [&](std::span<const Block> blocks) -> Result<bool> {
    bool has_bodies = false;
    for (const Block& block : blocks) {
      auto file = xt::parse_transmit_file(block);
      if (!file) return file.error();
      for (const auto& node : file->nodes) has_bodies = has_bodies || node.type_name() == "BODY";
    }
    if (has_bodies) chosen.assign(blocks.begin(), blocks.end());
    return has_bodies;
  });
  EXPECT_TRUE(status) << part << ": " << (status ? "" : status.error().message());
  return chosen;
}

std::vector<Block> stream_blocks(const fs::path& part, const std::string& stream, std::set<std::size_t> ordinals) {
  std::vector<Block> out;
  for (auto& block : xt::testing::real_blocks_of_part(part)) {
    if (block.stream == stream && ordinals.contains(block.ordinal)) out.push_back(std::move(block.bytes));
  }
  return out;
}

TEST_F(RealParts, WhereTheBodiesComeFrom) {
  struct Case {
    const char* part;
    const char* configuration;
    const char* stream;
    std::set<std::size_t> ordinals;
  };
  const Case cases[] = {
      // The partition of the configuration in use holds no bodies: they are in LocalBodies.
      {"sw2013_robotis/bearing/BPF-BU.SLDPRT", "", "Config-0-FeatureBodies/LocalBodies", {0}},
      // Configuration id 17; the "(deltas)" block beside the partition is not one.
      {"sw2013_robotis/bolt/WB_M2.5x8.SLDPRT", "", "Contents/Config-17-Partition", {0}},
      // Two configurations with bodies; the most recent one is read.
      {"sw2013_robotis/horn/HN07-N101.SLDPRT", "", "Contents/Config-1-Partition", {0}},
      {"sw2016_wecycler/01_01_06-cylinder_screw_M4x10-DIN912.SLDPRT", "", "Config-0-FeatureBodies/LocalBodies", {0}},
      {"sw2013_robotis/dynamixel/dynamixel_AXseries.SLDPRT", "", "Config-0-FeatureBodies/LocalBodies",
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    const fs::path part = folder_ / c.part;
    if (!fs::exists(part)) GTEST_SKIP() << part << " is missing";
    const auto expected = stream_blocks(part, c.stream, c.ordinals);
    ASSERT_EQ(expected.size(), c.ordinals.size()) << c.part;
    EXPECT_TRUE(chosen_blocks(part, c.configuration) == expected) << c.part;
  }
}

TEST_F(RealParts, SameBodiesWhateverTheThreadsAndRuns) {
  const fs::path part = folder_ / "sw2013_robotis/dynamixel/dynamixel_AXseries.SLDPRT";
  if (!fs::exists(part)) GTEST_SKIP() << part << " is missing";
  auto one = load_precise_bodies(part, "", std::nullopt, {recording_translator, 1});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->size(), 9u);
  for (int run = 0; run < 3; ++run) {
    auto four = load_precise_bodies(part, "", std::nullopt, {recording_translator, 8});
    ASSERT_TRUE(four) << four.error().message();
    EXPECT_EQ(texts(*four), texts(*one)) << "run " << run;
  }
}

}  // namespace
}  // namespace tessora::solidworks
