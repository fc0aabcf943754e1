// Every BODY of every block of the shared SolidWorks parts translates, or fails with the text of
// a construct that later translators bring (blends, spun faces that need their face's extent).
#include <gtest/gtest.h>

#include <regex>

#include "real_blocks.hpp"
#include "xt/body_step.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::regex kLaterConstructs(
    R"(^face -?\d+: (surface \S+ is a BLENDED_EDGE, which is not read yet|)"
    R"(a spun surface whose profile meets its axis is not read yet|)"
    R"(a line spun about an axis skew to it \(a hyperboloid\) is not read yet)$)");

TEST(BodyStepRealFiles, EveryBodyTranslatesOrNamesALaterConstruct) {
  std::string why;
  const auto data = testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  std::size_t translated = 0, later = 0;
  for (const fs::path& part : solidworks_parts(*data / "solidworks")) {
    for (const RealBlock& block : real_blocks_of_part(part)) {
      auto file = parse_transmit_file(block.bytes);
      if (!file) continue;
      const double tolerance = file_tolerance(*file);
      for (const Node& node : file->nodes) {
        if (node.type_name() != "BODY") continue;
        auto step = body_to_step(*file, node, node.index, tolerance);
        if (step) {
          ++translated;
          EXPECT_FALSE(step->faces.empty()) << part.filename();
          continue;
        }
        ++later;
        EXPECT_TRUE(std::regex_match(step.error().message(), kLaterConstructs))
            << part.filename() << " body " << node.index << ": " << step.error().message();
      }
    }
  }
  std::cout << "[ bodies   ] " << translated << " translated, " << later << " wait for blends\n";
  EXPECT_GT(translated, 0u);
}

}  // namespace
}  // namespace tessora::xt
