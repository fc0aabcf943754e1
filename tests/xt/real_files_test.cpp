// The real transmit data of the shared CAD files: every block of every SolidWorks part parses to
// its end, the embedded partitions and the MicroStation text file, prefixes of real blocks, and
// the files' own vertices against their decoded curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include <cmath>
#include <cstring>
#include <iostream>

#include "real_blocks.hpp"
#include "saved_display/part_display.hpp"
#include "xt/decode.hpp"
#include "xt/reader.hpp"
#include "xt/topology.hpp"

namespace tessora::xt {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Declares `why` and the folder variable in the scope where it is used, so it can stand once per
// scope. GTEST_SKIP returns from the current function, so it has to be in the test body itself: in
// a helper it would leave just the helper. The caller adds the closing semicolon.
#define REQUIRE_TESTDATA(folder)                  \
  std::string why;                                \
  const auto folder = testdata_folder(why);       \
  if (!folder) GTEST_SKIP() << why

// A part can hold several blocks, and each ends up either in parsed or in deltas. A row with 4 and
// 2 therefore stands for six blocks.
struct PartCounts {
  const char* part;  // under solidworks/
  int parsed;        // blocks that parse
  int deltas;        // "(deltas)" blocks
  // Taken from the parsed blocks alone; a deltas block yields no nodes to count.
  std::size_t nodes, bodies, faces;
};

// Sums over each part's blocks.
const PartCounts kParts[] = {
      {"sw2010_soldercubes/Battery/CR123A.SLDPRT", 1, 1, 108, 1, 5},
      {"sw2010_soldercubes/Bearing/IM-KAA15XLO.SLDPRT", 1, 1, 289, 2, 16},
      {"sw2010_soldercubes/Circuit Boards/AdjacencySensor.SLDPRT", 1, 1, 302, 1, 13},
      {"sw2010_soldercubes/Circuit Boards/BatteryBoard.SLDPRT", 2, 2, 1055, 2, 42},
      {"sw2010_soldercubes/Circuit Boards/Controller PCB.SLDPRT", 1, 1, 1553, 1, 60},
      {"sw2010_soldercubes/Circuit Boards/Face Boards v2 Spacer.SLDPRT", 2, 2, 1862, 2, 80},
      {"sw2010_soldercubes/Circuit Boards/Face Boards v2.SLDPRT", 1, 1, 1154, 1, 61},
      {"sw2010_soldercubes/Circuit Boards/Flex Jumper.SLDPRT", 1, 1, 261, 1, 10},
      {"sw2010_soldercubes/Circuit Boards/Switch.SLDPRT", 1, 1, 445, 1, 15},
      {"sw2010_soldercubes/Circuit Boards/electricImp.SLDPRT", 1, 1, 518, 1, 21},
      {"sw2010_soldercubes/Dynamixel AX12/Circuit Board.SLDPRT", 2, 2, 1735, 2, 68},
      {"sw2010_soldercubes/Dynamixel AX12/Gear1.SLDPRT", 1, 1, 3159, 1, 122},
      {"sw2010_soldercubes/Dynamixel AX12/Gear2.SLDPRT", 2, 2, 5174, 2, 200},
      {"sw2010_soldercubes/Dynamixel AX12/Gear3.SLDPRT", 1, 1, 2615, 1, 101},
      {"sw2010_soldercubes/Dynamixel AX12/Gear4.SLDPRT", 2, 2, 8780, 2, 254},
      {"sw2010_soldercubes/Dynamixel AX12/Gear5 v2.SLDPRT", 1, 1, 3326, 1, 104},
      {"sw2010_soldercubes/Dynamixel AX12/Gear5.SLDPRT", 1, 1, 2834, 1, 75},
      {"sw2010_soldercubes/Dynamixel AX12/Motor.SLDPRT", 1, 1, 192, 1, 11},
      {"sw2010_soldercubes/Dynamixel AX12/Shaft 1.SLDPRT", 1, 1, 75, 1, 3},
      {"sw2010_soldercubes/Dynamixel AX12/Shaft 2.SLDPRT", 1, 1, 75, 1, 3},
      {"sw2010_soldercubes/Dynamixel AX12/Shaft 3.SLDPRT", 2, 2, 150, 2, 6},
      {"sw2010_soldercubes/Dynamixel AX12/Sleeve.SLDPRT", 1, 1, 123, 1, 6},
      {"sw2010_soldercubes/Internal Gear/69 teeth.SLDPRT", 1, 1, 12907, 1, 479},
      {"sw2010_soldercubes/Internal Structure/Structural Module Internals.SLDPRT", 4, 4, 16190, 4, 606},
      {"sw2010_soldercubes/Magnets/D14-N52.SLDPRT", 1, 1, 72, 1, 3},
      {"sw2010_soldercubes/Potentiometer/Pot Gear v3.SLDPRT", 2, 2, 9585, 2, 231},
      {"sw2010_soldercubes/Potentiometer/body.SLDPRT", 1, 1, 378, 1, 17},
      {"sw2010_soldercubes/Potentiometer/rotor.SLDPRT", 1, 1, 126, 1, 5},
      {"sw2010_soldercubes/Shafts and Pins/Dowel Pin 1-16D x 5-16L.SLDPRT", 1, 1, 72, 1, 3},
      {"sw2010_soldercubes/Shafts and Pins/Dowel Pin 1-32D x 13-8L.SLDPRT", 1, 1, 72, 1, 3},
      {"sw2010_soldercubes/Shafts and Pins/Dowel Pin 5-64D x 1-2L.SLDPRT", 1, 1, 72, 1, 3},
      {"sw2010_soldercubes/Shafts and Pins/Dowel Pin M1 x 8L.SLDPRT", 1, 1, 102, 1, 5},
      {"sw2010_soldercubes/Shafts and Pins/Dowel Pin M1.5 x 12L.SLDPRT", 1, 1, 72, 1, 3},
      {"sw2010_soldercubes/Shafts and Pins/Dowel Pin M1.5 x 8L.SLDPRT", 1, 1, 72, 1, 3},
      {"sw2010_soldercubes/Slip Ring/Moog SRA-73540 without Housing.SLDPRT", 1, 1, 311, 1, 13},
      {"sw2010_soldercubes/Slip Ring/Moog SRA-73540.SLDPRT", 1, 1, 227, 1, 12},
      {"sw2013_robotis/bearing/1226T.SLDPRT", 1, 1, 101, 1, 4},
      {"sw2013_robotis/bearing/AS1226.SLDPRT", 1, 1, 97, 1, 4},
      {"sw2013_robotis/bearing/BPF-BU.SLDPRT", 4, 2, 2069, 3, 69},
      {"sw2013_robotis/bearing/BPF-WA.SLDPRT", 4, 2, 398, 3, 12},
      {"sw2013_robotis/bearing/MF106ZZ.SLDPRT", 1, 1, 131, 1, 6},
      {"sw2013_robotis/bearing/MF128ZZ.SLDPRT", 1, 1, 131, 1, 6},
      {"sw2013_robotis/bearing/RX28-CAP.SLDPRT", 1, 1, 251, 1, 14},
      {"sw2013_robotis/bearing/RX64-CAP.SLDPRT", 1, 1, 251, 1, 14},
      {"sw2013_robotis/bolt/BHS_M2_6X8.sldprt", 2, 1, 592, 1, 23},
      {"sw2013_robotis/bolt/WB_M2.5x8.SLDPRT", 1, 1, 434, 1, 21},
      {"sw2013_robotis/dynamixel/dynamixel_AXseries.SLDPRT", 10, 1, 33566, 9, 1003},
      {"sw2013_robotis/dynamixel/dynamixel_x28series.SLDPRT", 4, 2, 20901, 2, 624},
      {"sw2013_robotis/dynamixel/dynamixel_x64series.SLDPRT", 2, 1, 20384, 2, 682},
      {"sw2013_robotis/electronics/BIOLOID_3P_Extension_PCB.SLDPRT", 2, 1, 14505, 8, 511},
      {"sw2013_robotis/electronics/SMPS2Dynamixel.SLDPRT", 1, 1, 11489, 5, 460},
      {"sw2013_robotis/horn/AX12_horn.SLDPRT", 2, 1, 5029, 1, 153},
      {"sw2013_robotis/horn/HN05-N101.SLDPRT", 2, 1, 11588, 2, 275},
      {"sw2013_robotis/horn/HN05-T101.SLDPRT", 2, 1, 11267, 2, 270},
      {"sw2013_robotis/horn/HN05-i101.SLDPRT", 1, 1, 535, 1, 30},
      {"sw2013_robotis/horn/HN07-N101.SLDPRT", 4, 2, 28953, 4, 482},
      {"sw2013_robotis/horn/HN07-i101.SLDPRT", 1, 1, 539, 1, 30},
      {"sw2013_robotis/horn/trust_washer.SLDPRT", 2, 2, 202, 2, 8},
      {"sw2016_wecycler/01_01_01-adapterplate_planetary_gear.SLDPRT", 1, 1, 248, 1, 10},
      {"sw2016_wecycler/01_01_02-engine.SLDPRT", 1, 1, 76, 1, 3},
      {"sw2016_wecycler/01_01_03-engine_end_cap.SLDPRT", 1, 1, 252, 1, 13},
      {"sw2016_wecycler/01_01_04-engine_mount.SLDPRT", 1, 1, 1657, 1, 63},
      {"sw2016_wecycler/01_01_05-planetary_gear.SLDPRT", 1, 1, 518, 1, 23},
      {"sw2016_wecycler/01_01_06-cylinder_screw_M4x10-DIN912.SLDPRT", 2, 1, 404, 1, 16},
      {"sw2016_wecycler/01_01_07-cylinder_screw_M6x16-DIN912.SLDPRT", 2, 1, 408, 1, 16},
      {"sw2016_wecycler/01_01_08-washer_M6-ISO7089.SLDPRT", 2, 1, 115, 1, 4},
      {"sw2016_wecycler/01_01_09-cylinder_screw_M5x25-DIN912.SLDPRT", 2, 1, 404, 1, 16},
      {"sw2016_wecycler/01_01_10-washer_M5-ISO7089.SLDPRT", 2, 1, 111, 1, 4},
      {"sw2016_wecycler/01_01_11-nut_M5-DIN934.SLDPRT", 2, 1, 430, 1, 13},
      {"sw2016_wecycler/01_02_01-block.SLDPRT", 1, 1, 4465, 1, 175},
      {"sw2016_wecycler/01_02_02-counterplate.SLDPRT", 1, 1, 786, 1, 39},
      {"sw2016_wecycler/01_02_03-milling_Cutter.SLDPRT", 1, 1, 180, 1, 10},
      {"sw2016_wecycler/01_02_04-hopper.SLDPRT", 1, 1, 682, 1, 25},
      {"sw2016_wecycler/01_02_06-bearing_Ring.SLDPRT", 1, 1, 101, 1, 4},
      {"sw2016_wecycler/01_02_07-sleeve_milling_cutter_gear.SLDPRT", 1, 1, 428, 1, 16},
      {"sw2016_wecycler/01_02_08-bearing_sleeve_1.SLDPRT", 1, 1, 241, 1, 12},
      {"sw2016_wecycler/01_02_09-bearing_sleeve_2.SLDPRT", 1, 1, 97, 1, 4},
      {"sw2016_wecycler/01_02_10-shredder_end_cap.SLDPRT", 1, 1, 295, 1, 15},
      {"sw2016_wecycler/01_02_11-clamping_flange.SLDPRT", 1, 1, 97, 1, 4},
      {"sw2016_wecycler/01_02_12-cylinder_screw_M5x10-DIN912.SLDPRT", 2, 1, 381, 1, 14},
      {"sw2016_wecycler/01_02_13-Cutter_head.SLDPRT", 1, 1, 464, 1, 18},
      {"sw2016_wecycler/01_02_14-cylinder_screw_M4x12-DIN912.SLDPRT", 2, 1, 408, 1, 16},
      {"sw2016_wecycler/01_02_15-cylinder_screw_M5x80-DIN912.SLDPRT", 2, 1, 381, 1, 14},
      {"sw2016_wecycler/01_02_16-cylinder_screw_M5x100-DIN912.SLDPRT", 2, 1, 381, 1, 14},
      {"sw2016_wecycler/02_01_01-screw.SLDPRT", 1, 1, 531, 1, 18},
      {"sw2016_wecycler/02_01_02-tube_40-DN15.SLDPRT", 1, 1, 105, 1, 4},
      {"sw2016_wecycler/02_01_03-nozzle.SLDPRT", 1, 1, 264, 1, 11},
      {"sw2016_wecycler/02_01_04-worm_gear.SLDPRT", 1, 1, 865, 1, 37},
      {"sw2016_wecycler/02_02_00-tube_flange.SLDPRT", 1, 1, 297, 1, 14},
      {"sw2016_wecycler/02_03_00-tube_100-DN15.SLDPRT", 1, 1, 208, 1, 8},
      {"sw2016_wecycler/02_04_00-hopper_extruder.SLDPRT", 1, 1, 2599, 1, 97},
      {"sw2016_wecycler/02_05_00-cylinder_screw_M10x30-DIN912.SLDPRT", 2, 1, 408, 1, 16},
      {"sw2016_wecycler/02_06_00-nut_M10-DIN934.SLDPRT", 2, 1, 430, 1, 13},
      {"sw2016_wecycler/02_07_00-washer_M10-ISO7089.SLDPRT", 2, 1, 115, 1, 4},
      {"sw2016_wecycler/02_08_00-PTFE_insulation.SLDPRT", 1, 1, 200, 1, 8},
      {"sw2016_wecycler/03_00_00-profil_40x20_300.SLDPRT", 1, 1, 3117, 1, 120},
      {"sw2016_wecycler/04_00_00-extruder_drawer.SLDPRT", 1, 1, 672, 1, 24},
      {"sw2016_wecycler/05_00_00-control_panel.SLDPRT", 1, 1, 1095, 1, 44},
      {"sw2016_wecycler/06_00_00-profil_20x20_102_5.SLDPRT", 1, 1, 1950, 1, 75},
      {"sw2016_wecycler/07_00_00-profil_20x20_104.SLDPRT", 1, 1, 1950, 1, 75},
      {"sw2016_wecycler/08_00_00-fan_bracket.SLDPRT", 1, 1, 1083, 1, 44},
      {"sw2016_wecycler/deep groove ball bearing _01.SLDPRT", 2, 1, 221, 1, 8},
      {"sw2016_wecycler/deep groove ball bearing _02.SLDPRT", 2, 1, 287, 1, 12},
      {"sw2016_wecycler/deep groove ball bearing _03.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _04.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _05.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _06.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _07.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _08.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _09.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _10.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _11.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _12.SLDPRT", 2, 1, 60, 1, 1},
      {"sw2016_wecycler/deep groove ball bearing _13.SLDPRT", 2, 1, 355, 1, 16},
      {"sw2016_wecycler/deep groove ball bearing _14.SLDPRT", 2, 1, 355, 1, 16},
      {"sw2020_ttop/gear servo bracket.SLDPRT", 1, 1, 1339, 2, 58},
      {"sw2022_pixie/PIXIE_CustomWindow.SLDPRT", 1, 1, 72, 1, 3},
      {"sw2022_pixie/PIXIE_ORingFlangeAlternate.SLDPRT", 1, 1, 3866, 1, 136},
      {"sw2022_pixie/PIXIE_OpticalCap.SLDPRT", 1, 1, 5288, 1, 163},
      {"sw2022_pixie/PIXIE_OpticalStack.SLDPRT", 1, 1, 3945, 1, 137},
      {"sw2022_pixie/PIXIE_RetainingCap.SLDPRT", 1, 1, 947, 1, 48},
      {"sw2022_pixie/PIXIE_RetainingCapAlternate.SLDPRT", 1, 1, 655, 1, 29},
      {"../solidworks-outside/multibody/ball-e/Lens.SLDPRT", 1, 1, 289, 4, 13},
      {"../solidworks-outside/multibody/ball-e/SMF681X-ZZ.SLDPRT", 1, 1, 426, 3, 23},
      {"../solidworks-outside/multibody/nigel/L298N Motor Driver.sldprt", 22, 1, 17421, 21, 731},
      {"../solidworks-outside/multibody/nigel/MG996R Servo Motor.sldprt", 9, 1, 12919, 8, 354},
      {"../solidworks-outside/multibody/strandbeest/Chassis.SLDPRT", 1, 1, 10734, 5, 357},
      {"../solidworks-outside/parts/ambovent/1690-20-8319.SLDPRT", 1, 1, 944, 1, 35},
      {"../solidworks-outside/parts/commutators/dual_channel_commutator_housing.SLDPRT", 1, 1, 5700, 1, 166},
      {"../solidworks-outside/parts/exomy/P21_Mast.SLDPRT", 1, 1, 2090, 1, 68},
      {"../solidworks-outside/parts/exomy/P28_Wheel_Bracket_Split.SLDPRT", 2, 2, 12541, 2, 260},
      {"../solidworks-outside/parts/exomy/P36_Bow_Tie.SLDPRT", 1, 1, 11656, 3, 237},
      {"../solidworks-outside/parts/exomy/Rocker Switch.SLDPRT", 5, 1, 8304, 8, 235},
      {"../solidworks-outside/parts/msl-quad/F330-arm.sldprt", 2, 1, 9127, 1, 196},
      {"../solidworks-outside/parts/opensim/holder_mirror_20200806.SLDPRT", 1, 1, 621, 1, 25},
      {"../solidworks-outside/parts/ps2-portable/PS2 Main Housing Bot REF2001.SLDPRT", 1, 1, 15324, 1, 350},
      {"../solidworks-outside/parts/ps2-portable/PS2 Main Housing Top REF2000.SLDPRT", 1, 1, 21367, 1, 655},
      {"../solidworks-outside/parts/ps2-portable/Travel Case Top REF2020.SLDPRT", 1, 1, 27843, 1, 989},
      {"../solidworks-outside/parts/ps2-portable/Travel_Case_Latch.SLDPRT", 1, 1, 3550, 3, 123},
      {"../solidworks-outside/parts/robot-actuator/lower_leg_structure.SLDPRT", 1, 1, 8435, 1, 315},
      {"../solidworks-outside/parts/shuttle-drive/shuttle_drive_body.SLDPRT", 1, 1, 33096, 1, 1030},
};

// The one refusal that real parts are allowed to produce. It has to match the reader's text
// exactly.
std::string deltas_message() {
  return "this is a Parasolid partition's deltas (its rollback history), which holds no bodies";
}

TEST(RealFiles, EverySolidWorksBlockParses) {
  REQUIRE_TESTDATA(data);
  std::map<std::string, const PartCounts*> expected;
  // The map points into the static table, so the rows must not be copied or moved while it is in
  // use.
  for (const auto& row : kParts) expected[row.part] = &row;
  const auto parts = shared_solidworks_parts(*data);
  // Checked along with the missing-row failure below: that one catches a part without a row, this
  // one a row whose part is gone from the folder.
  EXPECT_EQ(parts.size(), std::size(kParts));
  for (const fs::path& part : parts) {
    const std::string name = shared_part_name(*data, part);
    // The row borrows the characters of `name`, which lives as long as it does within this pass of
    // the loop.
    PartCounts got{name.c_str(), 0, 0, 0, 0, 0};
    for (const RealBlock& block : real_blocks_of_part(part)) {
      auto file = parse_transmit_file(block.bytes);
      if (!file) {
        // A block that fails for another reason is reported here and is still counted under
        // deltas, so the totals below may be off as well.
        EXPECT_EQ(file.error().message(), deltas_message()) << name << " " << block.stream << " #" << block.ordinal;
        ++got.deltas;
        continue;
      }
      ++got.parsed;
      got.nodes += file->nodes.size();
      for (const Node& node : file->nodes) {
        // The comparison adds 1 or 0. Types are told apart by name, so type codes play no part in
        // the counts.
        got.bodies += node.type_name() == "BODY";
        got.faces += node.type_name() == "FACE";
      }
    }
    const auto it = expected.find(name);
    if (it == expected.end()) {
      // Prints the counts in the order of the table's columns, so that a new part's row can be
      // taken from the failure text.
      ADD_FAILURE() << name << " has no row: {" << got.parsed << ", " << got.deltas << ", " << got.nodes << ", "
                    << got.bodies << ", " << got.faces << "}";
      continue;
    }
    const PartCounts& want = *it->second;
    EXPECT_EQ(got.parsed, want.parsed) << name;
    EXPECT_EQ(got.deltas, want.deltas) << name;
    EXPECT_EQ(got.nodes, want.nodes) << name;
    EXPECT_EQ(got.bodies, want.bodies) << name;
    EXPECT_EQ(got.faces, want.faces) << name;
  }
}

std::vector<fs::path> embedded_partitions(const fs::path& data) {
  std::vector<fs::path> out;
  // A directory is listed in no fixed order, so the paths are sorted before anything is matched
  // with them by position.
  for (const auto& entry : fs::directory_iterator(data / "parasolid" / "embedded_partitions")) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RealFiles, EmbeddedPartitions) {
  REQUIRE_TESTDATA(data);
  struct Row {
    const char* file;
    const char* schema;
    std::size_t nodes, faces;
  };
  // Kept in the sorted order of the file names, because the loop below pairs row i with file i.
  const Row rows[] = {
      {"sw2010_CR123A.Config-0-Partition.bin", "SCH_2100275_20000_13006", 108, 5},
      {"sw2013_trust_washer.Config-0-Partition.bin", "SCH_2401264_20000_13006", 101, 4},
      {"sw2013_trust_washer.Config-1-Partition.bin", "SCH_2401264_20000_13006", 101, 4},
  };
  const auto files = embedded_partitions(*data);
  ASSERT_EQ(files.size(), std::size(rows));
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Checks the pairing first: if a file were added or renamed, the counts that follow would
    // belong to another row.
    EXPECT_EQ(files[i].filename(), rows[i].file);
    auto file = parse_transmit_file(read_whole_file(files[i]));
    ASSERT_TRUE(file) << files[i] << ": " << file.error().message();
    EXPECT_TRUE(file->partition);
    EXPECT_EQ(file->schema_name, rows[i].schema);
    EXPECT_EQ(file->nodes.size(), rows[i].nodes);
    // count_if returns a signed difference type, hence the cast of the expected number.
    EXPECT_EQ(std::count_if(file->nodes.begin(), file->nodes.end(), [](const Node& n) { return n.type_name() == "FACE"; }),
              static_cast<std::ptrdiff_t>(rows[i].faces));
  }
}

// Every prefix of a real block is refused with a text: nothing reads past the end.
TEST(RealFiles, EveryPrefixFails) {
  REQUIRE_TESTDATA(data);
  for (const fs::path& path : embedded_partitions(*data)) {
    const auto bytes = read_whole_file(path);
    // Runs from the empty prefix to one byte short of the whole block, which itself parses in the
    // test above.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      // The span stops at n while the buffer goes on with the real bytes. A reader that ran past n
      // would find good data there and could succeed, which the next line would catch.
      auto file = parse_transmit_file(std::span(bytes.data(), n));
      ASSERT_FALSE(file) << path << " prefix " << n;
      ASSERT_FALSE(file.error().message().empty());
    }
  }
}

TEST(RealFiles, MicroStationTextFile) {
  REQUIRE_TESTDATA(data);
  const auto bytes = read_whole_file(*data / "parasolid" / "microstation_v9" / "nut.x_t");
  // An empty read would also make the parse fail, so this separates a missing fixture from the
  // refusal that is being tested.
  ASSERT_FALSE(bytes.empty());
  auto file = parse_transmit_file(bytes);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(),
            "the file's schema SCH_901297_9008 carries no description of its layout; only files written with "
            "schema 13006 or 12006, 25001, 26105, 30100, or with embedded schema deltas (Parasolid V14 and later), "
            "are read");
  // The refused parse gives back no file to take the fields from, so the header is parsed by
  // itself from the same bytes.
  const TextHeader header = parse_text_header(std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(header.fields.size(), 16u);
  EXPECT_EQ(header.fields[0], (std::pair<std::string, std::string>{"MC", "unknown"}));
  EXPECT_EQ(header.fields[11].first, "KEY");
  // Single backslashes, the colon and the space come through unchanged; the doubled backslashes
  // are C++ escapes.
  EXPECT_EQ(header.fields[11].second, "d:\\Dgn files\\ParaSolid\\slicer\\nut.x_t");
  EXPECT_EQ(header.fields[14], (std::pair<std::string, std::string>{"SCH", "SCH_901297_9008"}));
  EXPECT_EQ(header.fields[15], (std::pair<std::string, std::string>{"USFLD_SIZE", "0"}));
}

// The curve node an edge lies on: trimmed curves are followed to their basis; none for kinds the
// reader does not decode as basis curves.
const Node* basis_curve_node(const TransmitFile& file, const Node* curve) {
  // The limit of 8 steps ends the walk if trimmed curves refer to each other in a ring. A chain
  // that is longer still returns a trimmed curve, and a missing basis returns null, so callers
  // must accept both.
  for (int i = 0; curve && i < 8 && curve->type_name() == "TRIMMED_CURVE"; ++i) {
    curve = field_node(file, *curve, "basis_curve");
  }
  return curve;
}

// The distance of a point from a curve: a line's by orthogonal projection, as exact as it gets;
// other curves' through the parameter search.
double distance_to_curve(const Curve& curve, const Vec3& point) {
  if (const auto* line = std::get_if<Curve::Line>(&curve.form)) {
    // Takes away the part of w that runs along the line and measures what is left. This holds only
    // for a direction of length 1: with length 2 the part along the line would come out four times
    // too large.
    const Vec3 w = point - line->point;
    return (w - w.dot(line->direction) * line->direction).length();
  }
  const auto t = curve.closest_parameter(false, false, PointDistance{point});
  // Infinity exceeds any tolerance, so a search that finds no parameter shows up as a failed
  // vertex and is not hidden among the skipped ones.
  if (!t) return INFINITY;
  return (*curve.point_extended(*t) - point).length();
}

// Each vertex's tolerance in mm: the largest of its own, its edges' and 1e-5 mm.
std::unordered_map<std::uint32_t, double> vertex_tolerances(const TransmitFile& file) {
  // Keyed by vertex index and filled from the fins, so a vertex that no fin names has no entry.
  std::unordered_map<std::uint32_t, double> tolerance;
  for (const Node& fin : file.nodes) {
    if (fin.type_name() != "HALFEDGE") continue;
    const std::uint32_t vertex = field_pointer(fin, "vertex");
    // Index 0 is the null pointer: this fin names no vertex.
    if (vertex == 0) continue;
    // try_emplace sets the floor of 1e-5 at the first fin of a vertex and leaves the value alone
    // at later ones, so the maximum builds up over all its fins. The reference stays good, as
    // nothing is inserted before the end of the pass.
    double& t = tolerance.try_emplace(vertex, 1e-5).first->second;
    // A fin without an edge (the loop of a lone vertex, at a cone's apex) adds none.
    if (const Node* edge = field_node(file, fin, "edge")) t = std::max(t, 1000 * field_real(*edge, "tolerance").value_or(0));
    // The stored tolerance is multiplied by 1000 to give mm, so 1e-6 becomes 0.001 mm. An unset
    // one counts as 0 and leaves the maximum as it is.
    if (const Node* v = node_by_index(file, vertex)) t = std::max(t, 1000 * field_real(*v, "tolerance").value_or(0));
  }
  return tolerance;
}

struct SelfCheck {
  // These count pairs of fin and vertex, not vertices: a corner where three fins name the same
  // vertex adds three.
  std::size_t checked = 0, skipped = 0, failed = 0;
  // A value of up to 1 passes, and the closer it is to 1, the less room is left.
  double worst = 0;  // the largest distance over its tolerance
};

// A vertex's distance from the geometry of one of its fins, and what that geometry is.
struct Measured {
  double distance;
  // Points into the file being checked, so it is good only while that file is alive. It serves to
  // name the geometry in a failure.
  const Node* geometry;
};

// Every vertex lies on the geometry each of its fins names within the largest of its own
// tolerance, its edges' and 1e-5 mm. Every parsed block of every SolidWorks part is checked;
// `measurer` makes, for one file, the measure of a fin and its vertex's point (none when the
// geometry is not decoded or not measured).
template <class Measurer>
void check_vertices(const fs::path& data, const char* what, Measurer&& measurer) {
  // One tally runs over all parts and blocks, so the limits at the end apply to the whole set and
  // not to a single file.
  SelfCheck check;
  for (const fs::path& part : shared_solidworks_parts(data)) {
    for (const RealBlock& block : real_blocks_of_part(part)) {
      auto file = parse_transmit_file(block.bytes);
      // Blocks that do not parse are passed over without a word; EverySolidWorksBlockParses is the
      // test that looks at why.
      if (!file) continue;
      const std::string label = part.filename().string() + " " + block.stream;
      auto tolerance = vertex_tolerances(*file);
      // Made once per file. The callable keeps a reference to this file, which is local to the
      // pass, so it must not be carried over to the next block.
      auto measure = measurer(*file);
      for (const Node& fin : file->nodes) {
        if (fin.type_name() != "HALFEDGE") continue;
        const std::uint32_t vertex = field_pointer(fin, "vertex");
        if (vertex == 0) continue;
        const auto point = vertex_point(*file, vertex);
        // A fatal assertion returns from this function, which is why it returns void. The
        // remaining parts are then left unchecked.
        ASSERT_TRUE(point) << label << ": " << point.error().message();
        const std::optional<Measured> measured = measure(fin, *point);
        // Skipped pairs are counted and printed, so a drop in what can be decoded shows in the
        // output even while the test passes.
        if (!measured) {
          ++check.skipped;
          continue;
        }
        ++check.checked;
        // The entry is sure to exist, because vertex_tolerances goes through the same fins with
        // the same conditions. It is at least 1e-5, so the division has no zero below it.
        check.worst = std::max(check.worst, measured->distance / tolerance[vertex]);
        // A distance equal to the tolerance still passes. Failures do not stop the loop, so one
        // run lists all the vertices that are off.
        if (measured->distance > tolerance[vertex]) {
          ++check.failed;
          ADD_FAILURE() << label << ": vertex " << vertex << " lies " << measured->distance << " mm from "
                        << measured->geometry->type_name() << " " << measured->geometry->index << " (tolerance "
                        << tolerance[vertex] << " mm)";
        }
      }
    }
  }
  std::cout << what << ": " << check.checked << " checked, " << check.skipped
            << " skipped (not decoded or not measured), worst distance / tolerance " << check.worst << "\n";
  // Guards against a pass with nothing tested: if the curves or surfaces stopped decoding, the
  // pairs would move to skipped and no failure would be seen.
  EXPECT_GT(check.checked, 10000u);
  EXPECT_EQ(check.failed, 0u);
}

TEST(RealFiles, VerticesLieOnTheirEdgeCurves) {
  REQUIRE_TESTDATA(data);
  check_vertices(*data, "vertex-on-curve", [](const TransmitFile& file) {
    // Holds the file by reference, which works because check_vertices uses the callable only while
    // that file exists.
    return [&file](const Node& fin, const Vec3& point) {
      const Node* edge = field_node(file, fin, "edge");
      const Node* curve_node = edge ? basis_curve_node(file, field_node(file, *edge, "curve")) : nullptr;
      // Both branches must have the same type, so a missing node is turned into an error of the
      // kind read_curve gives. Its text is not shown; the next line treats both cases as not
      // measured.
      auto curve = curve_node ? read_curve(file, *curve_node) : Result<Curve>(xt_error("no curve"));
      // The lambda's return type is deduced, so each return spells out the optional; a bare
      // nullopt here would clash with the measured result below.
      if (!curve) return std::optional<Measured>();
      // Reports the basis curve's node, not the trimmed curve around it, so a failure names the
      // geometry that was measured.
      return std::optional<Measured>(Measured{distance_to_curve(*curve, point), curve_node});
    };
  });
}

// The distance of a point from an analytic surface in closed form; none for the other kinds,
// whose distance needs the surface projection.
std::optional<double> distance_to_analytic_surface(const Surface& surface, const Vec3& point) {
  // Reduces a point to its height along the axis and its distance from it. For surfaces of
  // revolution this turns the problem into a flat one in the half-plane through the axis.
  auto axial = [&](const Frame& frame) {
    auto [h, radial] = split_along_axis(frame.origin, frame.z, point);
    return std::pair<double, double>{h, radial.length()};
  };
  if (const auto* plane = std::get_if<Surface::Plane>(&surface.form)) {
    // The frame's z is the plane's normal and has to be of length 1 for the dot product to be a
    // distance. The sign, which tells the side, is dropped.
    return std::abs((point - plane->frame.origin).dot(plane->frame.z));
  }
  if (const auto* cylinder = std::get_if<Surface::Cylinder>(&surface.form)) {
    // The height plays no part, since the cylinder is taken as endless: how far the face really
    // reaches is not checked.
    return std::abs(axial(cylinder->frame).second - cylinder->radius);
  }
  if (const auto* cone = std::get_if<Surface::Cone>(&surface.form)) {
    // The generator in the (radius, height) half-plane runs through (r, 0) along (sin, cos).
    const auto [h, rho] = axial(cone->frame);
    // With radius 1 and sin = cos = 0.7071, the point at height 1 and 2 from the axis gives (2 -
    // 1) * 0.7071 - 1 * 0.7071 = 0 and lies on the cone. Dividing by hypot keeps the result a true
    // distance if the stored pair is slightly off length 1.
    return std::abs((rho - cone->radius) * cone->cos - h * cone->sin) / std::hypot(cone->sin, cone->cos);
  }
  if (const auto* sphere = std::get_if<Surface::Sphere>(&surface.form)) {
    // Uses only the centre; the directions of the frame do not matter for a sphere.
    return std::abs((point - sphere->frame.origin).length() - sphere->radius);
  }
  if (const auto* torus = std::get_if<Surface::Torus>(&surface.form)) {
    // The profile circle's centre lies at the major radius in the half-plane (across the axis
    // for a lemon, whose major radius is negative).
    const auto [h, rho] = axial(torus->frame);
    // With major 3 and minor 1, a point 4 from the axis at height 0 gives |1 - 1| = 0. For a lemon
    // with major -1 and minor 2, a point 1 from the axis gives |2 - 2| = 0, so one formula covers
    // both.
    return std::abs(std::hypot(rho - torus->major, h) - torus->minor);
  }
  // Nullopt means that there is no closed form here, which is different from a distance of 0.
  // Callers skip such a surface.
  return std::nullopt;
}

// The analytic kinds only until the surface projection lands; the rest are counted as skipped.
TEST(RealFiles, VerticesLieOnTheirAnalyticFaceSurfaces) {
  REQUIRE_TESTDATA(data);
  check_vertices(*data, "vertex-on-surface", [](const TransmitFile& file) {
    return [&file](const Node& fin, const Vec3& point) {
      // The way from a fin to its surface goes through its loop and face. A null at any step ends
      // in the error below and the pair is skipped.
      const Node* loop = field_node(file, fin, "loop");
      const Node* face = loop ? field_node(file, *loop, "face") : nullptr;
      const Node* surface_node = face ? field_node(file, *face, "surface") : nullptr;
      auto surface = surface_node ? read_surface(file, *surface_node) : Result<Surface>(xt_error("no surface"));
      if (!surface) return std::optional<Measured>();
      auto distance = distance_to_analytic_surface(*surface, point);
      // The surface was decoded but is of another kind, so the pair is counted as skipped like one
      // whose surface could not be read.
      if (!distance) return std::optional<Measured>();
      return std::optional<Measured>(Measured{*distance, surface_node});
    };
  });
}

// The stored display checks scale and frames: in the 2016 and 2022 parts whose face surfaces
// are all analytic, each vertex of "Contents/DisplayLists" lies within 2e-3 of the part's box
// diagonal of the nearest face surface. (Edge vertices sit up to about 1e-3 of it off.)
TEST(RealFiles, StoredDisplayLiesOnTheFaceSurfaces) {
  REQUIRE_TESTDATA(data);
  std::size_t parts_checked = 0, parts_skipped = 0, vertices_checked = 0;
  double worst = 0;  // distance over the part's box diagonal
  for (const char* folder : {"sw2016_wecycler", "sw2022_pixie"}) {
    for (const fs::path& part : solidworks_parts(*data / "solidworks" / folder)) {
      // Every face surface of every body, all analytic, or the part is skipped.
      std::vector<Surface> surfaces;
      // Starts true and can only turn false. A single face that cannot be measured rules out the
      // whole part, as display vertices on that face would seem to be off all the others.
      bool all_analytic = true;
      for (const RealBlock& block : real_blocks_of_part(part)) {
        auto file = parse_transmit_file(block.bytes);
        if (!file) continue;
        for (const Node& face : file->nodes) {
          if (face.type_name() != "FACE") continue;
          const Node* surface_node = field_node(*file, face, "surface");
          auto surface = surface_node ? read_surface(*file, *surface_node) : Result<Surface>(xt_error("none"));
          // The origin is only a probe: the question is whether this kind of surface gives a
          // distance at all, and the number is thrown away. The test on `surface` comes first so
          // that a failed read is not dereferenced.
          all_analytic = all_analytic && surface && distance_to_analytic_surface(*surface, Vec3{}).has_value();
          // Comes after the probe because it moves the surface out of the result. Surfaces of all
          // blocks of the part go into one list.
          if (surface) surfaces.push_back(std::move(*surface));
        }
      }
      const auto stream = part_stream(part, "Contents/DisplayLists");
      // A part without the stream and a stream that cannot be read both end as nullopt, and both
      // count as skipped.
      const auto faces = stream ? saved_display::parse_face_tessellations(*stream) : std::nullopt;
      if (!all_analytic || surfaces.empty() || !faces || faces->empty()) {
        ++parts_skipped;
        continue;
      }
      std::vector<Vec3> points;  // mm
      for (const auto& face : *faces) {
        for (std::uint32_t i = 0; i < face.vertex_count; ++i) {
          float xyz[3];
          // A vertex is three 4-byte floats, so vertex 2 starts 24 bytes after the face's offset.
          // memcpy is used because that place in a byte buffer need not be aligned for a float.
          std::memcpy(xyz, stream->data() + face.vertices_offset + 12 * std::size_t{i}, sizeof xyz);
          // Scales by 1000 to mm, the unit of the decoded surfaces. With the wrong factor on
          // either side the distances would be far beyond the limit, which is how this test checks
          // scale.
          points.push_back(Vec3{1000.0 * xyz[0], 1000.0 * xyz[1], 1000.0 * xyz[2]});
        }
      }
      // Both corners start from a real point, so a part that lies wholly away from the origin does
      // not get a box stretched to it.
      Vec3 low = points.front(), high = points.front();
      for (const Vec3& p : points) {
        low = Vec3{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = Vec3{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
      }
      const double diagonal = (high - low).length();
      // The diagonal divides the distances below, and a box without size would also make the limit
      // zero.
      ASSERT_GT(diagonal, 0) << part;
      std::size_t off = 0;
      for (const Vec3& p : points) {
        double nearest = INFINITY;
        // The dereference relies on the skip above: a part gets this far only if each of its
        // surfaces gave a distance. The nearest of all surfaces is taken, not that of the face the
        // vertex was drawn for, so a vertex on the wrong face is not noticed.
        for (const Surface& surface : surfaces) nearest = std::min(nearest, *distance_to_analytic_surface(surface, p));
        worst = std::max(worst, nearest / diagonal);
        // The limit grows with the part: a diagonal of 100 mm allows 0.2 mm.
        off += nearest > 2e-3 * diagonal;
      }
      // Reported once per part as a count, since a shifted frame would put thousands of vertices
      // off together.
      EXPECT_EQ(off, 0u) << part.filename() << ": display vertices off every face surface";
      vertices_checked += points.size();
      ++parts_checked;
    }
  }
  std::cout << "stored display: " << parts_checked << " parts checked (" << vertices_checked << " vertices), "
            << parts_skipped << " skipped (a face that is not analytic), worst distance / box diagonal " << worst
            << "\n";
  // Fails if all parts were skipped, for instance because the display stream is no longer found.
  EXPECT_GT(parts_checked, 0u);
}

}  // namespace
}  // namespace tessora::xt
