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
#include "saved_display/assembly.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/services.hpp"

#ifndef TESSORA_TESTDATA
#define TESSORA_TESTDATA ""
#endif

namespace tessora::solidworks {
namespace {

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

double diagonal(const std::array<double, 6>& box) {
  return std::hypot(box[3] - box[0], box[4] - box[1], box[5] - box[2]);
}

// Parts whose every body the translator writes today; the translator's later issues extend it.
// Every other part must fail with the body it could not write, never give a STEP without it.
// Not listed: dynamixel_AXseries converts, but Open CASCADE finds the part's shape invalid (zero-
// area tori bounded by two circles of radius 0.35 that share one vertex); Structural Module
// Internals stops before any body is written, at the choice of its active configuration
// (precise_real_parts_test.cpp), though its four bodies, translated one by one, read back valid.
const std::set<std::string> kConverts = {
    "sw2010_soldercubes/Battery/CR123A.SLDPRT",
    "sw2010_soldercubes/Bearing/IM-KAA15XLO.SLDPRT",
    "sw2010_soldercubes/Circuit Boards/AdjacencySensor.SLDPRT",
    "sw2010_soldercubes/Circuit Boards/Controller PCB.SLDPRT",
    "sw2010_soldercubes/Circuit Boards/Face Boards v2.SLDPRT",
    "sw2010_soldercubes/Circuit Boards/Flex Jumper.SLDPRT",
    "sw2010_soldercubes/Circuit Boards/Switch.SLDPRT",
    "sw2010_soldercubes/Circuit Boards/electricImp.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Gear1.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Gear3.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Gear5 v2.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Gear5.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Motor.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Shaft 1.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Shaft 2.SLDPRT",
    "sw2010_soldercubes/Dynamixel AX12/Sleeve.SLDPRT",
    "sw2010_soldercubes/Internal Gear/69 teeth.SLDPRT",
    "sw2010_soldercubes/Magnets/D14-N52.SLDPRT",
    "sw2010_soldercubes/Potentiometer/body.SLDPRT",
    "sw2010_soldercubes/Potentiometer/rotor.SLDPRT",
    "sw2010_soldercubes/Shafts and Pins/Dowel Pin 1-16D x 5-16L.SLDPRT",
    "sw2010_soldercubes/Shafts and Pins/Dowel Pin 1-32D x 13-8L.SLDPRT",
    "sw2010_soldercubes/Shafts and Pins/Dowel Pin 5-64D x 1-2L.SLDPRT",
    "sw2010_soldercubes/Shafts and Pins/Dowel Pin M1 x 8L.SLDPRT",
    "sw2010_soldercubes/Shafts and Pins/Dowel Pin M1.5 x 12L.SLDPRT",
    "sw2010_soldercubes/Shafts and Pins/Dowel Pin M1.5 x 8L.SLDPRT",
    "sw2010_soldercubes/Slip Ring/Moog SRA-73540 without Housing.SLDPRT",
    "sw2010_soldercubes/Slip Ring/Moog SRA-73540.SLDPRT",
    "sw2013_robotis/bearing/1226T.SLDPRT",
    "sw2013_robotis/bearing/AS1226.SLDPRT",
    "sw2013_robotis/bearing/BPF-BU.SLDPRT",
    "sw2013_robotis/bearing/BPF-WA.SLDPRT",
    "sw2013_robotis/bearing/MF106ZZ.SLDPRT",
    "sw2013_robotis/bearing/MF128ZZ.SLDPRT",
    "sw2013_robotis/bearing/RX28-CAP.SLDPRT",
    "sw2013_robotis/bearing/RX64-CAP.SLDPRT",
    "sw2013_robotis/bolt/BHS_M2_6X8.sldprt",
    "sw2013_robotis/bolt/WB_M2.5x8.SLDPRT",
    "sw2013_robotis/dynamixel/dynamixel_x28series.SLDPRT",
    "sw2013_robotis/dynamixel/dynamixel_x64series.SLDPRT",
    "sw2013_robotis/electronics/BIOLOID_3P_Extension_PCB.SLDPRT",
    "sw2013_robotis/electronics/SMPS2Dynamixel.SLDPRT",
    "sw2013_robotis/horn/AX12_horn.SLDPRT",
    "sw2013_robotis/horn/HN05-N101.SLDPRT",
    "sw2013_robotis/horn/HN05-T101.SLDPRT",
    "sw2013_robotis/horn/HN05-i101.SLDPRT",
    "sw2013_robotis/horn/HN07-N101.SLDPRT",
    "sw2013_robotis/horn/HN07-i101.SLDPRT",
    "sw2013_robotis/horn/trust_washer.SLDPRT",
    "sw2016_wecycler/01_01_01-adapterplate_planetary_gear.SLDPRT",
    "sw2016_wecycler/01_01_02-engine.SLDPRT",
    "sw2016_wecycler/01_01_03-engine_end_cap.SLDPRT",
    "sw2016_wecycler/01_01_04-engine_mount.SLDPRT",
    "sw2016_wecycler/01_01_05-planetary_gear.SLDPRT",
    "sw2016_wecycler/01_01_06-cylinder_screw_M4x10-DIN912.SLDPRT",
    "sw2016_wecycler/01_01_07-cylinder_screw_M6x16-DIN912.SLDPRT",
    "sw2016_wecycler/01_01_08-washer_M6-ISO7089.SLDPRT",
    "sw2016_wecycler/01_01_09-cylinder_screw_M5x25-DIN912.SLDPRT",
    "sw2016_wecycler/01_01_10-washer_M5-ISO7089.SLDPRT",
    "sw2016_wecycler/01_01_11-nut_M5-DIN934.SLDPRT",
    "sw2016_wecycler/01_02_01-block.SLDPRT",
    "sw2016_wecycler/01_02_02-counterplate.SLDPRT",
    "sw2016_wecycler/01_02_03-milling_Cutter.SLDPRT",
    "sw2016_wecycler/01_02_04-hopper.SLDPRT",
    "sw2016_wecycler/01_02_06-bearing_Ring.SLDPRT",
    "sw2016_wecycler/01_02_07-sleeve_milling_cutter_gear.SLDPRT",
    "sw2016_wecycler/01_02_08-bearing_sleeve_1.SLDPRT",
    "sw2016_wecycler/01_02_09-bearing_sleeve_2.SLDPRT",
    "sw2016_wecycler/01_02_10-shredder_end_cap.SLDPRT",
    "sw2016_wecycler/01_02_11-clamping_flange.SLDPRT",
    "sw2016_wecycler/01_02_12-cylinder_screw_M5x10-DIN912.SLDPRT",
    "sw2016_wecycler/01_02_13-Cutter_head.SLDPRT",
    "sw2016_wecycler/01_02_14-cylinder_screw_M4x12-DIN912.SLDPRT",
    "sw2016_wecycler/01_02_15-cylinder_screw_M5x80-DIN912.SLDPRT",
    "sw2016_wecycler/01_02_16-cylinder_screw_M5x100-DIN912.SLDPRT",
    "sw2016_wecycler/02_01_01-screw.SLDPRT",
    "sw2016_wecycler/02_01_02-tube_40-DN15.SLDPRT",
    "sw2016_wecycler/02_01_03-nozzle.SLDPRT",
    "sw2016_wecycler/02_01_04-worm_gear.SLDPRT",
    "sw2016_wecycler/02_02_00-tube_flange.SLDPRT",
    "sw2016_wecycler/02_03_00-tube_100-DN15.SLDPRT",
    "sw2016_wecycler/02_04_00-hopper_extruder.SLDPRT",
    "sw2016_wecycler/02_05_00-cylinder_screw_M10x30-DIN912.SLDPRT",
    "sw2016_wecycler/02_06_00-nut_M10-DIN934.SLDPRT",
    "sw2016_wecycler/02_07_00-washer_M10-ISO7089.SLDPRT",
    "sw2016_wecycler/02_08_00-PTFE_insulation.SLDPRT",
    "sw2016_wecycler/03_00_00-profil_40x20_300.SLDPRT",
    "sw2016_wecycler/04_00_00-extruder_drawer.SLDPRT",
    "sw2016_wecycler/05_00_00-control_panel.SLDPRT",
    "sw2016_wecycler/06_00_00-profil_20x20_102_5.SLDPRT",
    "sw2016_wecycler/07_00_00-profil_20x20_104.SLDPRT",
    "sw2016_wecycler/08_00_00-fan_bracket.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _01.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _02.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _03.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _04.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _05.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _06.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _07.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _08.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _09.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _10.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _11.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _12.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _13.SLDPRT",
    "sw2016_wecycler/deep groove ball bearing _14.SLDPRT",
    "sw2020_ttop/gear servo bracket.SLDPRT",
    "sw2022_pixie/PIXIE_CustomWindow.SLDPRT",
    "sw2022_pixie/PIXIE_ORingFlangeAlternate.SLDPRT",
    "sw2022_pixie/PIXIE_OpticalCap.SLDPRT",
    "sw2022_pixie/PIXIE_OpticalStack.SLDPRT",
    "sw2022_pixie/PIXIE_RetainingCap.SLDPRT",
    "sw2022_pixie/PIXIE_RetainingCapAlternate.SLDPRT",
};

bool converts(const std::string& part) { return kConverts.contains(part); }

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
    if (!converts(pair.part)) {
      ASSERT_FALSE(text) << "converts now: add it to kConverts";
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

// Every other part: valid solids, inside the bounds of the part's stored display (which are
// those of its tessellation, so 1% of the part's size is allowed either way). One case per part,
// so that parallel runs share the work.
class ConvertingPart : public ::testing::TestWithParam<std::string> {};

// The part saved as STEP: valid solids, inside the bounds of its stored display (which are those
// of its tessellation, so 1% of the part's size is allowed either way).
void expect_against_stored_display(const fs::path& part) {
  auto text = saved_step(part);
  ASSERT_TRUE(text) << text.error().message();
  const occt_step::Readback ours = occt_step::read_step(*text);
  ASSERT_TRUE(ours.loaded) << ours.failure;
  EXPECT_TRUE(ours.valid) << ours.failure;
  EXPECT_EQ(ours.load_fails + ours.transfer_fails, 0);
  EXPECT_GE(ours.solids, 1);
  auto display = saved_display::read_saved_display(part, saved_display::no_assembly_services());
  if (!display || !*display) return;  // no stored display to compare with
  const auto bounds = saved_display::display_bounds(**display);
  if (!bounds || bounds->empty()) return;
  std::array<double, 6> box = bounds->begin()->second;
  for (const auto& [key, b] : *bounds) {
    for (int i = 0; i < 3; ++i) box[i] = std::min(box[i], b[i]), box[i + 3] = std::max(box[i + 3], b[i + 3]);
  }
  const double size = diagonal(box);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ours.box[i], box[i], 0.01 * size) << "bound " << i;
}

TEST_P(ConvertingPart, AgainstItsStoredDisplay) {
  const fs::path data = TESSORA_TESTDATA;
  if (data.empty() || !fs::is_directory(data / "solidworks")) GTEST_SKIP() << "no shared CAD files at " << data;
  expect_against_stored_display(data / "solidworks" / GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryConvertingPart, ConvertingPart, ::testing::ValuesIn(kConverts),
                         [](const ::testing::TestParamInfo<std::string>& info) { return xt::testing::case_name(info.param); });


// Parts from other projects whose blends the translator once refused: edges on blend surfaces
// whose spine is an intersection curve (the latch), sections opening past 170 degrees (the
// housing), a spine fitted from a coarse chart that strays from the ball's centre (the bracket).
class BlendPart : public ::testing::TestWithParam<std::string> {};

TEST_P(BlendPart, AgainstItsStoredDisplay) {
  const fs::path folder = fs::path(TESSORA_TESTDATA) / "solidworks-outside" / "parts";
  const fs::path part = folder / GetParam();
  if (!fs::exists(part)) GTEST_SKIP() << "no shared CAD file " << part;
  expect_against_stored_display(part);
}

INSTANTIATE_TEST_SUITE_P(BlendParts, BlendPart,
                         ::testing::Values("ps2-portable/Travel_Case_Latch.SLDPRT",
                                           "ps2-portable/PS2 Main Housing Top REF2000.SLDPRT",
                                           "exomy/P28_Wheel_Bracket_Split.SLDPRT"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return xt::testing::case_name(info.param); });

}  // namespace
}  // namespace tessora::solidworks
