#include "real_blocks.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/file.hpp"
#include "xt/reader.hpp"
#include "saved_display/container.hpp"
#include "solidworks/precise_blocks.hpp"

#ifndef TESSORA_TESTDATA
#define TESSORA_TESTDATA ""
#endif

namespace tessora::xt::testing {
namespace {

namespace fs = std::filesystem;

std::optional<saved_display::StreamMap> precise_streams(const fs::path& part) {
  auto file = platform::File::open_read(part);
  if (!file) return std::nullopt;
  return saved_display::read_streams(*file, saved_display::is_precise_geometry_stream);
}

}  // namespace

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
  if (!fs::is_directory(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && ext == ".sldprt") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

const std::vector<std::string> kOutsideParts = {
    "multibody/ball-e/Lens.SLDPRT",
    "multibody/ball-e/SMF681X-ZZ.SLDPRT",
    "multibody/nigel/L298N Motor Driver.sldprt",
    "multibody/nigel/MG996R Servo Motor.sldprt",
    "multibody/strandbeest/Chassis.SLDPRT",
    "parts/ambovent/1690-20-8319.SLDPRT",
    "parts/commutators/dual_channel_commutator_housing.SLDPRT",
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

std::vector<fs::path> shared_solidworks_parts(const fs::path& data) {
  std::vector<fs::path> out = solidworks_parts(data / "solidworks");
  for (const std::string& name : kOutsideParts) {
    const fs::path part = data / "solidworks-outside" / name;
    if (fs::is_regular_file(part)) out.push_back(part);
  }
  return out;
}

std::string shared_part_name(const fs::path& data, const fs::path& part) {
  return part.lexically_relative(data / "solidworks").generic_string();
}

std::vector<std::string> solidworks_part_cases() {
  std::string why;
  std::vector<std::string> names;
  if (const auto data = testdata_folder(why)) {
    for (const fs::path& part : shared_solidworks_parts(*data)) names.push_back(shared_part_name(*data, part));
  }
  if (names.empty()) names.push_back(kNoPartFiles);
  return names;
}

std::string case_name(const std::string& path) {
  std::string name;
  for (char c : path) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::vector<RealBlock> real_blocks_of_part(const fs::path& part) {
  std::vector<RealBlock> out;
  auto streams = precise_streams(part);
  if (!streams) return out;
  std::map<std::string, const std::vector<std::uint8_t>*> sorted;
  for (const auto& [name, bytes] : *streams) {
    if (name.find("Partition") != std::string::npos || name.ends_with("FeatureBodies/LocalBodies")) {
      sorted[name] = &bytes;
    }
  }
  for (const auto& [name, bytes] : sorted) {
    auto blocks = solidworks::parse_precise_blocks(*bytes);
    if (!blocks) continue;
    for (std::size_t i = 0; i < blocks->size(); ++i) out.push_back({name, i, std::move((*blocks)[i])});
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> part_stream(const fs::path& part, const std::string& name) {
  auto file = platform::File::open_read(part);
  if (!file) return std::nullopt;
  auto streams = saved_display::read_streams(*file, [&](std::string_view n) { return n == name; });
  if (!streams) return std::nullopt;
  const auto it = streams->find(name);
  if (it == streams->end()) return std::nullopt;
  return std::move(it->second);
}

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void translate_real_bodies(const std::filesystem::path& part, const RealBodyVisitor& visit) {
  for (const RealBlock& block : real_blocks_of_part(part)) {
    auto file = parse_transmit_file(block.bytes);
    if (!file) continue;
    for (const Node& node : file->nodes) {
      if (node.type_name() == "BODY") visit(block, node.index, body_to_step(*file, node, node.index));
    }
  }
}

}  // namespace tessora::xt::testing
