// The transmit blocks of real SolidWorks parts, for tests: the part's precise-geometry streams,
// cut into blocks by the SolidWorks import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "xt/body_step.hpp"

namespace tessora::xt::testing {

struct RealBlock {
  std::string stream;  // the stream's name
  std::size_t ordinal = 0;  // its place among the stream's blocks
  std::vector<std::uint8_t> bytes;
};

// The folder of the shared CAD files, or none (with the reason in `why`) when it is missing.
std::optional<std::filesystem::path> testdata_folder(std::string& why);

// Every SolidWorks part under a folder, sorted.
std::vector<std::filesystem::path> solidworks_parts(const std::filesystem::path& folder);

// The parts of the shared files' "solidworks-outside" folder (files from other projects) that
// the walks over every shared part take, by their path under that folder: a part joins once its
// precise bodies read and convert soundly.
extern const std::vector<std::string> kOutsideParts;
// Every shared part that the walks take: each part under the shared files' "solidworks" folder,
// sorted, then the outside parts above that exist.
std::vector<std::filesystem::path> shared_solidworks_parts(const std::filesystem::path& data);
// A shared part's name in the tests' tables: its path under "solidworks" (an outside part's
// starts with "../solidworks-outside/").
std::string shared_part_name(const std::filesystem::path& data, const std::filesystem::path& part);

// Tests with one case per shared SolidWorks part take these parameters: the parts' names, or
// kNoPartFiles alone when there are none.
inline constexpr const char* kNoPartFiles = "(no part files)";
std::vector<std::string> solidworks_part_cases();
// A case's name for gtest: the path with every character but letters and digits as "_".
std::string case_name(const std::string& path);

// The blocks of every precise-geometry stream of a part, streams in name order.
std::vector<RealBlock> real_blocks_of_part(const std::filesystem::path& part);

// A block that parses, and every BODY of it translated as the import does (with the file's
// tolerance), in node order.
struct TranslatedBlock {
  RealBlock block;
  TransmitFile file;
  std::vector<std::pair<std::uint32_t, Result<BodyStep>>> bodies;  // the BODY's node index, its STEP
};
// Every block of a part that parses, in order, with its bodies translated.
std::vector<TranslatedBlock> translate_real_blocks(const std::filesystem::path& part);

// The same, handing each result to `visit` with its block and the BODY's node index.
using RealBodyVisitor = std::function<void(const RealBlock&, std::uint32_t, const Result<BodyStep>&)>;
void translate_real_bodies(const std::filesystem::path& part, const RealBodyVisitor& visit);

// A named stream of a part ("Contents/DisplayLists"), or none.
std::optional<std::vector<std::uint8_t>> part_stream(const std::filesystem::path& part, const std::string& name);

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);

// Whether the shared part under "solidworks" (named as in shared_part_name) saves as a STEP
// document with every body; every outside part that the walks take does.
bool converts_as_document(const std::string& name);

}  // namespace tessora::xt::testing
