// Every BODY of every block of the shared SolidWorks parts translates; a body that does not is
// named with its error. One case per part, so that parallel runs share the work. The walk for the
// address and undefined-behaviour sanitizers: CTest leaves it out, since the read-back walk
// (body_step_occt_test.cpp) checks the same on the one translation it reads back.
#include <gtest/gtest.h>

#include "real_blocks.hpp"
#include "xt/body_step.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class BodyStepRealFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(BodyStepRealFiles, EveryBodyTranslates) {
  std::string why;
  const auto data = testdata_folder(why);
  if (!data) GTEST_SKIP() << why;
  if (GetParam() == kNoPartFiles) GTEST_SKIP() << "no SolidWorks parts in " << *data / "solidworks";
  const fs::path part = *data / "solidworks" / GetParam();
  std::size_t translated = 0;
  std::uint64_t most_sections = 0;
  translate_real_bodies(part, [&](const RealBlock&, std::uint32_t index, const Result<BodyStep>& step) {
    ASSERT_TRUE(step.ok()) << part.filename() << " body " << index << ": " << step.error().message();
    EXPECT_FALSE(step->faces.empty()) << part.filename();
    most_sections = std::max(most_sections, step->section_evaluations);
    ++translated;
  });
  EXPECT_GT(translated, 0u) << "no body in the precise-geometry blocks of " << part.filename();
  std::cout << "[ bodies   ] " << translated << " translated; at most " << most_sections
            << " blend section centres in one body\n";
}

INSTANTIATE_TEST_SUITE_P(Parts, BodyStepRealFiles, ::testing::ValuesIn(solidworks_part_cases()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return case_name(info.param); });

}  // namespace
}  // namespace tessora::xt
