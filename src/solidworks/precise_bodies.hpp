// The precise bodies of a part file for one configuration. The part keeps its bodies as
// Parasolid blocks in "Partition" streams (or, in older and simpler parts, "LocalBodies"
// streams), per configuration; the block selection finds the blocks of the wanted
// configuration and hands each group to a processing step: conversion to STEP here, face
// colours for the assembly display.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "saved_display/container.hpp"
#include "solidworks/block_conversion.hpp"
#include "solidworks/precise_blocks.hpp"
#include "solidworks/shown_local_bodies.hpp"

namespace tessora::solidworks {

// Processes the distinct blocks of one configuration key, in order; reports whether any block
// held a BODY node.
using BlockGroupProcessor = std::function<Result<bool>(std::span<const Block> blocks)>;

// The group whose blocks held bodies: from the "Partition" pass or the "LocalBodies" one, and
// its configuration key (the text after "Config-" in the stream names; empty without).
struct ChosenGroup {
  bool partition = false;
  std::string key;
};

// The selection over a part's streams; `path` names the part in messages. Streams are visited
// in name order so that the same file always gives the same blocks in the same order. `chosen`,
// when given, learns which group held bodies.
Status select_precise_blocks(const saved_display::StreamMap& streams, const std::filesystem::path& path,
                             const std::string& configuration, const BlockGroupProcessor& process,
                             ChosenGroup* chosen = nullptr);
// The same, opening and reading the part file.
Status select_precise_blocks(const std::filesystem::path& path, const std::string& configuration,
                             const BlockGroupProcessor& process);

// The same, and then, when the bodies came from a partition, the bodies the part keeps beside
// it that its stored display shows (see select_shown_local_bodies).
Result<std::vector<ShownLocalBodies>> select_precise_blocks_and_shown(const std::filesystem::path& path,
                                                                      const std::string& configuration,
                                                                      const BlockGroupProcessor& process);

// Appends the bodies of the chosen configuration (empty: the one last used) to `out`.
Status read_precise_bodies(const std::filesystem::path& path, const std::string& configuration,
                           const BodyFilter& filter, std::vector<PreciseBody>& out,
                           const ConversionSettings& settings = {});
// The bodies, never none: a part whose filter leaves nothing fails.
Result<std::vector<PreciseBody>> load_precise_bodies(const std::filesystem::path& path,
                                                     const std::string& configuration, const BodyFilter& filter,
                                                     const ConversionSettings& settings = {});

// Converts one group: in turn or on worker threads (see conversion_worker_count).
Result<bool> convert_block_group(std::span<const Block> blocks, const std::filesystem::path& path,
                                 const BodyFilter& filter, const ConversionSettings& settings,
                                 std::vector<PreciseBody>& out);

}  // namespace tessora::solidworks
