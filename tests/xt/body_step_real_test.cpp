// Every BODY of every block of the shared SolidWorks parts translates; a body that does not is
// named with its error.
#include <gtest/gtest.h>

#include "real_blocks.hpp"
#include "xt/body_step.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(BodyStepRealFiles, EveryBodyTranslates) {
  std::string why;
  const auto data = testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  std::size_t translated = 0;
  std::uint64_t most_sections = 0;
  for (const fs::path& part : solidworks_parts(*data / "solidworks")) {
    for (const RealBlock& block : real_blocks_of_part(part)) {
      auto file = parse_transmit_file(block.bytes);
      if (!file) continue;
      const double tolerance = file_tolerance(*file);
      for (const Node& node : file->nodes) {
        if (node.type_name() != "BODY") continue;
        auto step = body_to_step(*file, node, node.index, tolerance);
        ASSERT_TRUE(step.ok()) << part.filename() << " body " << node.index << ": " << step.error().message();
        EXPECT_FALSE(step->faces.empty()) << part.filename();
        most_sections = std::max(most_sections, step->section_evaluations);
        ++translated;
      }
    }
  }
  std::cout << "[ bodies   ] " << translated << " translated; at most " << most_sections
            << " blend section centres in one body\n";
  EXPECT_GT(translated, 0u);
}

}  // namespace
}  // namespace tessora::xt
