// SolidWorks parts saved as precise STEP and read back by Open CASCADE, against SolidWorks' own
// STEP export of the same part: valid solids, as many, the same volume and bounds, the same colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "occt_step.hpp"
#include "real_blocks.hpp"
#include "shared_helpers.hpp"
#include "solidworks/services.hpp"

#ifndef TESSORA_TESTDATA
#define TESSORA_TESTDATA ""
#endif

namespace tessora::solidworks {
namespace {

using fixtures::diagonal;

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The STEP text the program saves for a part document: its stored display's colours and the
// document export, read back from the temporary file.
Result<std::string> saved_step(const fs::path& part) {
  auto colours = read_display_colors(part);
  if (!colours) return std::move(colours).error();
  auto step = export_document_step(part, nullptr, *colours);
  if (!step) return std::move(step).error();
  std::string text;
  std::vector<std::byte> buffer(1 << 16);
  for (std::uint64_t at = 0;;) {
    auto n = step->file->read_at(at, buffer);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    at += *n;
  }
  return text;
}

TEST(PartStep, RealPartsAgainstSolidWorksExports) {
  const fs::path data = TESSORA_TESTDATA;
  if (data.empty() || !fs::is_directory(data / "solidworks")) GTEST_SKIP() << "no shared CAD files at " << data;
  struct Pair {
    const char* part;
    const char* exported;
    bool colour;  // the export is AP214 and carries the part's colour
  };
  // Open: the retaining cap's stored display holds 0xE5EAED for the part, its Parasolid body
  // 0xDDE8FF, and SolidWorks' export writes 0xCAD1EE, which the part file holds nowhere (no
  // stream, inflated, has it as bytes or as a triple of floats or doubles); the export's colour
  // comes from outside the file (an appearance of its own, or another revision), so the pair's
  // colour is not compared.
  const std::set<std::string> colour_open = {"sw2022_pixie/PIXIE_RetainingCap.SLDPRT"};
  const Pair pairs[] = {
      {"sw2016_wecycler/02_01_04-worm_gear.SLDPRT", "02_01_04-worm_gear.step", true},
      {"sw2022_pixie/PIXIE_RetainingCap.SLDPRT", "PIXIE_RetainingCap.STEP", true},
      {"sw2022_pixie/PIXIE_CustomWindow.SLDPRT", "PIXIE_CustomWindow.STEP", false},
      {"sw2022_pixie/PIXIE_OpticalCap.SLDPRT", "PIXIE_OpticalCap.STEP", false},
      {"sw2022_pixie/PIXIE_OpticalStack.SLDPRT", "PIXIE_OpticalStack.STEP", false},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.part);
    const fs::path part = data / "solidworks" / pair.part;
    const fs::path exported = data / "step/solidworks_ap214" / pair.exported;
    if (!fs::exists(part) || !fs::exists(exported)) {
      ADD_FAILURE() << "missing " << part << " or " << exported;
      continue;
    }
    auto text = saved_step(part);
    if (!xt::testing::converts_as_document(pair.part)) {
      ASSERT_FALSE(text) << "converts now: add it to the parts that convert as documents";
      EXPECT_TRUE(text.error().message().starts_with("SolidWorks 읽기 실패 · " + part.filename().string() + " · "))
          << text.error().message();
      continue;
    }
    ASSERT_TRUE(text) << text.error().message();
    auto again = saved_step(part);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(*again == *text) << "a second save differs";
    const occt_step::Readback ours = occt_step::read_step(*text);
    const occt_step::Readback theirs = occt_step::read_step(read_text(exported));
    ASSERT_TRUE(ours.loaded) << ours.failure;
    ASSERT_TRUE(theirs.loaded) << theirs.failure;
    EXPECT_TRUE(ours.valid) << ours.failure;
    EXPECT_EQ(ours.load_fails + ours.transfer_fails, 0);
    EXPECT_EQ(ours.solids, theirs.solids);
    EXPECT_NEAR(ours.volume, theirs.volume, 1e-3 * std::abs(theirs.volume));
    const double size = diagonal(theirs.box);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ours.box[i], theirs.box[i], 1e-3 * size) << "bound " << i;
    if (pair.colour && !colour_open.contains(pair.part)) {
      const auto coloured = [](const occt_step::Readback& r) -> std::optional<occt_step::Rgb> {
        for (const auto& p : r.parts) {
          if (p.colour) return p.colour;
        }
        return std::nullopt;
      };
      const auto want = coloured(theirs), got = coloured(ours);
      ASSERT_TRUE(want.has_value());
      ASSERT_TRUE(got.has_value());
      EXPECT_NEAR(got->r, want->r, 1.0 / 255);
      EXPECT_NEAR(got->g, want->g, 1.0 / 255);
      EXPECT_NEAR(got->b, want->b, 1.0 / 255);
    }
  }
}

}  // namespace
}  // namespace tessora::solidworks
