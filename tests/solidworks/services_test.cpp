/*
 * Checks which paths count as SolidWorks documents, how a file of the same stem is found beside
 * one, and what the services return for missing, real and in-memory documents. The sibling tests
 * run on files made in a temporary folder that the fixture clears before each test and removes
 * after it. The tests on real documents skip when their sample is absent; otherwise they require
 * the colours carried by the preview to equal those read on their own.
 */
#include "solidworks/path_names.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "solidworks/services.hpp"

namespace fs = std::filesystem;
using namespace tessora::solidworks;

namespace {

TEST(PathNames, SolidWorksPathsInAnyCase) {
  for (const char* yes : {"a.sldprt", "a.SLDPRT", "x/b.SldAsm", "c.sldasm"}) {
    EXPECT_TRUE(is_solidworks_path(yes)) << yes;
  }
  // A bare ".sldprt" is a hidden file's name without an extension to std::filesystem, and
  // "a.sldasm/.." ends in a parent folder step, so neither names a document.
  for (const char* no : {"a.step", ".sldprt", "a.sldprt.bak", "a.sldprtx", "sldasm", "a.sldasm/.."}) {
    EXPECT_FALSE(is_solidworks_path(no)) << no;
  }
}

class Siblings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("tessora-sw-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path touch(const std::string& name, const std::string& text = "") {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(Siblings, PrefersLowerCaseAndAcceptsUpperCase) {
  auto part = touch("part.sldprt");
  // Must run before a STEP file is created, as it covers the empty result.
  EXPECT_FALSE(sibling_with_extension(part, "step"));
  touch("part.STEP");
  EXPECT_EQ(sibling_with_extension(part, "step"), dir_ / "part.STEP");
  touch("part.step");
  // part.STEP still exists here, so this shows a preference between two matches.
  EXPECT_EQ(sibling_with_extension(part, "step"), dir_ / "part.step");
  fs::create_directories(dir_ / "part.stp");
  EXPECT_FALSE(sibling_with_extension(part, "stp")) << "a folder is no file";
  fs::create_symlink(dir_ / "missing", dir_ / "part.STP");
  EXPECT_FALSE(sibling_with_extension(part, "stp")) << "a dangling link is no file";
}

TEST(Services, MissingDocumentsFailWithTheSystemError) {
  auto services = default_services();
  for (const char* missing : {"/nonexistent/a.SLDPRT", "/nonexistent/a.sldasm"}) {
    auto export_step = services->export_document_step(missing, nullptr, nullptr);
    ASSERT_FALSE(export_step) << missing;
    EXPECT_EQ(export_step.error().kind(), tessora::ErrorKind::Os) << missing;
  }
  EXPECT_FALSE(services->load_combined_part("a.sldasm"));
}

// The preview and the colours come from the stored display of a real part.
TEST(Services, PreviewOfARealPart) {
  const fs::path part = fs::path(TESSORA_TESTDATA) / "solidworks/sw2022_pixie/PIXIE_OpticalCap.SLDPRT";
  if (!fs::exists(part)) GTEST_SKIP() << "sample files not found at " << TESSORA_TESTDATA;
  auto preview = read_preview_bundle(part);
  ASSERT_TRUE(preview) << preview.error().message();
  // The check before rules out an error, this one an empty result; both must hold before the
  // bundle is read.
  ASSERT_TRUE(*preview);
  const auto& header = (*preview)->bundle.header;
  ASSERT_GE(header.size(), 8u);
  // The length is little-endian. The top byte is widened to unsigned first, because 128 or more
  // shifted by 24 does not fit a signed int.
  const std::uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t(header[3]) << 24;
  // The length leaves out its own four bytes.
  EXPECT_EQ(length + 4u, header.size());
  ASSERT_TRUE((*preview)->colors);
  auto colors = read_display_colors(part);
  ASSERT_TRUE(colors);
  EXPECT_EQ(**colors, *(*preview)->colors);
}

// An assembly's preview reads its part files through the reference index.
TEST(Services, PreviewOfARealAssembly) {
  const fs::path assembly = fs::path(TESSORA_TESTDATA) /
                            "solidworks/sw2016_wecycler/01_02_05-deep_groove_ball_bearing_FAG6005_2Z-DIN625-1.SLDASM";
  if (!fs::exists(assembly)) GTEST_SKIP() << "sample files not found at " << TESSORA_TESTDATA;
  auto preview = read_preview_bundle(assembly);
  ASSERT_TRUE(preview) << preview.error().message();
  ASSERT_TRUE(*preview);
  EXPECT_EQ((*preview)->colors->size(), 14u);
  // The key joins the component's name and the assembly's file stem with "@".
  EXPECT_TRUE((*preview)->colors->contains(
      "deep groove ball bearing _01-1@01_02_05-deep_groove_ball_bearing_FAG6005_2Z-DIN625-1"));
  auto colors = read_display_colors(assembly);
  ASSERT_TRUE(colors);
  EXPECT_EQ(**colors, *(*preview)->colors);
}

TEST(Services, CombinedPartGivesItsDisplayOnce) {
  CombinedPart part(EncodedBundle{{1, 2, 3, 4}, {5}});
  auto first = part.take_display();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header.size(), 4u);
  EXPECT_FALSE(part.take_display());
}

}  // namespace
