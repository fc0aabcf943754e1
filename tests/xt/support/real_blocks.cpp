/*
 * Finds the SolidWorks parts that the tests walk over and carries a part from file to STEP. The
 * listing functions turn the data folder into paths and then into names, which serve both as test
 * parameters and as keys of the tables here. For one part, the chosen streams are cut into blocks,
 * the blocks parsed into transmit files and their BODY nodes translated. What cannot be opened,
 * cut or parsed is passed over without a message, so an empty result may mean an unreadable part
 * as well as one with no blocks. A body that fails to translate is kept, as a failed result.
 */
#include "real_blocks.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "platform/file.hpp"
#include "xt/reader.hpp"
#include "saved_display/container.hpp"
#include "solidworks/precise_blocks.hpp"

#ifndef TESSORA_TESTDATA
// The build can define this as the folder's path; the fallback keeps the file compiling where it
// does not.
#define TESSORA_TESTDATA ""
#endif

namespace tessora::xt::testing {
namespace {

namespace fs = std::filesystem;

// Reads just the streams that the import's own predicate accepts. The optional carries no reason:
// a file that does not open and a container that does not read look the same to the caller.
std::optional<saved_display::StreamMap> precise_streams(const fs::path& part) {
  auto file = platform::File::open_read(part);
  if (!file) return std::nullopt;
  return saved_display::read_streams(*file, saved_display::is_precise_geometry_stream);
}

}  // namespace

// `why` is written on failure alone; on success it keeps whatever the caller had in it.
std::optional<fs::path> testdata_folder(std::string& why) {
  const fs::path folder = TESSORA_TESTDATA;
  if (folder.empty() || !fs::is_directory(folder)) {
    why = "the shared CAD files are not at " + folder.string();
    return std::nullopt;
  }
  return folder;
}

std::vector<fs::path> solidworks_parts(const fs::path& folder) {
  std::vector<fs::path> out;
  // The directory iterator below would throw on a folder that does not exist; a missing folder
  // counts as one with no parts.
  if (!fs::is_directory(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Both spellings, ".SLDPRT" and ".sldprt", occur among the shared files, so the extension is
    // compared in lower case. The lambda takes an unsigned char because std::tolower is undefined
    // for negative values, which a plain char may hold.
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && ext == ".sldprt") out.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the order of the test cases the same
  // from run to run and between machines.
  std::sort(out.begin(), out.end());
  return out;
}

// These strings are both joined to a folder and compared whole in converts_as_document, so
// spelling, case and forward slashes must match the files. Adding a part here also declares that
// it converts with all its bodies.
const std::vector<std::string> kOutsideParts = {
    "multibody/ball-e/Lens.SLDPRT",
    "multibody/ball-e/SMF681X-ZZ.SLDPRT",
    "multibody/nigel/L298N Motor Driver.sldprt",
    "multibody/nigel/MG996R Servo Motor.sldprt",
    "multibody/strandbeest/Chassis.SLDPRT",
    "parts/ambovent/1690-20-8319.SLDPRT",
    "parts/commutators/dual_channel_commutator_housing.SLDPRT",
    "parts/exomy/P21_Mast.SLDPRT",
    "parts/exomy/P28_Wheel_Bracket_Split.SLDPRT",
    "parts/exomy/P36_Bow_Tie.SLDPRT",
    "parts/exomy/Rocker Switch.SLDPRT",
    "parts/msl-quad/F330-arm.sldprt",
    "parts/opensim/holder_mirror_20200806.SLDPRT",
    "parts/ps2-portable/PS2 Main Housing Bot REF2001.SLDPRT",
    "parts/ps2-portable/PS2 Main Housing Top REF2000.SLDPRT",
    "parts/ps2-portable/Travel Case Top REF2020.SLDPRT",
    "parts/ps2-portable/Travel_Case_Latch.SLDPRT",
    "parts/robot-actuator/lower_leg_structure.SLDPRT",
    "parts/shuttle-drive/shuttle_drive_body.SLDPRT",
};

// The outside parts follow in table order and are not sorted in among the others. One that is not
// on disk is left out, so a partial copy of the data gives a shorter list and no error.
std::vector<fs::path> shared_solidworks_parts(const fs::path& data) {
  std::vector<fs::path> out = solidworks_parts(data / "solidworks");
  for (const std::string& name : kOutsideParts) {
    const fs::path part = data / "solidworks-outside" / name;
    if (fs::is_regular_file(part)) out.push_back(part);
  }
  return out;
}

std::string shared_part_name(const fs::path& data, const fs::path& part) {
  // The relation is worked out from the text of the paths alone, without the disk:
  // data/solidworks-outside/parts/a.SLDPRT becomes "../solidworks-outside/parts/a.SLDPRT".
  // generic_string writes forward slashes on Windows too, as the tables need.
  return part.lexically_relative(data / "solidworks").generic_string();
}

std::vector<std::string> solidworks_part_cases() {
  std::string why;
  std::vector<std::string> names;
  if (const auto data = testdata_folder(why)) {
    for (const fs::path& part : shared_solidworks_parts(*data)) names.push_back(shared_part_name(*data, part));
  }
  // Reached when the folder is missing and also when it holds no parts. The stand-by name keeps
  // the parameter list from being empty, so a suite built on it still has one case in which to
  // report the absence.
  if (names.empty()) names.push_back(kNoPartFiles);
  return names;
}

// GoogleTest takes only letters, digits and underscores in a parameter's name.
// "../solidworks-outside/parts/exomy/P36_Bow_Tie.SLDPRT" becomes
// "___solidworks_outside_parts_exomy_P36_Bow_Tie_SLDPRT", its leading "../" giving three
// underscores.
std::string case_name(const std::string& path) {
  std::string name;
  // The cast keeps bytes above 127 from reaching std::isalnum as negative values, for which it is
  // undefined.
  for (char c : path) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::vector<RealBlock> real_blocks_of_part(const fs::path& part) {
  std::vector<RealBlock> out;
  auto streams = precise_streams(part);
  if (!streams) return out;
  // The map gives name order whatever order the streams come in. It holds pointers into `streams`,
  // which must therefore outlive it and stay unchanged until the blocks are cut.
  std::map<std::string, const std::vector<std::uint8_t>*> sorted;
  for (const auto& [name, bytes] : *streams) {
    // A second, narrower choice among the precise streams: "Partition" may stand anywhere in the
    // name, the other text must end it, and both are case-sensitive.
    if (name.find("Partition") != std::string::npos || name.ends_with("FeatureBodies/LocalBodies")) {
      sorted[name] = &bytes;
    }
  }
  for (const auto& [name, bytes] : sorted) {
    auto blocks = solidworks::parse_precise_blocks(*bytes);
    // A stream that cannot be cut into blocks does not stop the others from giving theirs.
    if (!blocks) continue;
    // `i` starts again at 0 in each stream, so a block is identified by stream name and ordinal
    // together.
    for (std::size_t i = 0; i < blocks->size(); ++i) out.push_back({name, i, std::move((*blocks)[i])});
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> part_stream(const fs::path& part, const std::string& name) {
  auto file = platform::File::open_read(part);
  if (!file) return std::nullopt;
  // The predicate accepts the exact name alone, so no other stream is asked for.
  auto streams = saved_display::read_streams(*file, [&](std::string_view n) { return n == name; });
  if (!streams) return std::nullopt;
  const auto it = streams->find(name);
  // Reading can succeed without the stream being there, hence this check besides the one on the
  // read itself.
  if (it == streams->end()) return std::nullopt;
  // The bytes belong to an element of the local map, which a return would copy without the
  // explicit move.
  return std::move(it->second);
}

// A file that does not open gives an empty vector, the same as an empty file. Binary mode keeps
// Windows from translating line ends and so changing the bytes.
std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<TranslatedBlock> translate_real_blocks(const fs::path& part) {
  std::vector<TranslatedBlock> out;
  for (RealBlock& block : real_blocks_of_part(part)) {
    auto file = parse_transmit_file(block.bytes);
    if (!file) continue;
    // The block is moved only once its bytes have been parsed. From here on the local `block` and
    // `*file` are spent, and the loop below must walk the nodes of `translated.file`.
    TranslatedBlock translated{std::move(block), std::move(*file), {}};
    for (const Node& node : translated.file.nodes) {
      if (node.type_name() == "BODY") {
        // The result is stored whether it holds a STEP or an error, so a test can see which body
        // failed. A block with no BODY node is still returned, with an empty list.
        translated.bodies.emplace_back(node.index, body_to_step(translated.file, node, node.index));
      }
    }
    out.push_back(std::move(translated));
  }
  return out;
}

// The whole part is translated and held in memory before the first call. The references given to
// `visit` end with this loop, so a visitor must copy what it wants to keep; blocks without bodies
// bring no call.
void translate_real_bodies(const fs::path& part, const RealBodyVisitor& visit) {
  for (const TranslatedBlock& translated : translate_real_blocks(part)) {
    for (const auto& [index, step] : translated.bodies) visit(translated.block, index, step);
  }
}

namespace {

// The parts under "solidworks" whose every body the translator writes today; it grows with the
// translator. Every other part must fail with the body it could not write, never give a STEP
// without it.
// Not listed: dynamixel_AXseries converts, but Open CASCADE finds the part's shape invalid (zero-
// area tori bounded by two circles of radius 0.35 that share one vertex); Structural Module
// Internals stops before any body is written, at the choice of its active configuration
// (precise_real_parts_test.cpp), though its four bodies, translated one by one, read back valid.
const std::set<std::string> kDocumentParts = {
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

}  // namespace

bool converts_as_document(const std::string& name) {
  constexpr std::string_view kOutside = "../solidworks-outside/";
  // The names in kOutsideParts lack this prefix, so it is cut off before the search:
  // "../solidworks-outside/parts/exomy/P36_Bow_Tie.SLDPRT" is looked up as
  // "parts/exomy/P36_Bow_Tie.SLDPRT". An outside part missing from that list gives false.
  if (name.starts_with(kOutside)) {
    return std::find(kOutsideParts.begin(), kOutsideParts.end(), name.substr(kOutside.size())) != kOutsideParts.end();
  }
  // False stands for any name not in the table, unknown ones and kNoPartFiles included. A part
  // newly put under "solidworks" therefore counts as one that must fail until it is listed.
  return kDocumentParts.contains(name);
}

}  // namespace tessora::xt::testing
