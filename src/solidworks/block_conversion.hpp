// Turning the Parasolid blocks of one configuration into precise bodies: each block is parsed,
// its bodies named from their SolidWorks name attributes, filtered, and translated to STEP; a
// group of blocks converts on a few worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "solidworks/precise_blocks.hpp"
#include "solidworks/precise_body.hpp"
#include "solidworks/read_failure.hpp"
#include "xt/body_step.hpp"
#include "xt/transmit_file.hpp"

namespace tessora::solidworks {

// The bodies wanted: those bearing one of the names (their SolidWorks body names) and those with
// a face of one of the ids (the faces a display body shows).
struct BodySelection {
  BodySelection(std::set<std::string> names = {}, std::set<std::int64_t> face_ids = {})
      : names(std::move(names)), face_ids(std::move(face_ids)) {}
  bool takes(const xt::TransmitFile& file, const xt::Node& body, const std::optional<std::string>& name) const;

  std::set<std::string> names;
  std::set<std::int64_t> face_ids;
};
// Absent: every body.
using BodyFilter = std::optional<BodySelection>;

// One body as the translator wrote it.
struct TranslatedBody {
  std::string step_text;
  std::vector<saved_display::PreciseFace> faces;
  bool approximated = false;  // some curve or surface was fitted rather than copied
};

// Translates one BODY node (the file, the node, its index); the error text says why not.
using BodyTranslator =
    std::function<Result<TranslatedBody>(const xt::TransmitFile&, const xt::Node&, std::uint32_t)>;

// The body translator (xt::body_to_step), and what the import keeps of its result; `repeated`
// shares intersection fits with the file's other bodies.
Result<TranslatedBody> translate_body(const xt::TransmitFile& file, const xt::Node& body, std::uint32_t index,
                                      std::size_t threads = 1, xt::RepeatedFits* repeated = nullptr);
TranslatedBody translated_body(xt::BodyStep step);

// What converts blocks, and on how many processors. Tests put their own in.
struct ConversionSettings {
  BodyTranslator translate;  // empty: the body translator (xt::body_to_step)
  unsigned processors = 0;   // 0: as many as the process may run on
  // Threads for one block's bodies: for one body's edges with the body translator, or for bodies
  // side by side; 0: body_thread_count for one block worker.
  std::size_t body_threads = 0;
};

struct BlockBodies {
  bool has_bodies = false;  // the block holds a BODY node, whether or not the filter kept one
  std::vector<PreciseBody> bodies;
};

// One BODY node of a parsed block as a precise body named `name`: translated (on block_body_threads,
// with the fits `repeated` shares among the file's bodies), else written as a ring without edges;
// `path` names the part in messages only.
Result<PreciseBody> convert_body(const std::filesystem::path& path, const xt::TransmitFile& file,
                                 const xt::Node& node, std::optional<std::string> name,
                                 const ConversionSettings& settings = {}, xt::RepeatedFits* repeated = nullptr);

// Which BODY nodes of a parsed block convert, beside the filter; empty: every one.
using BodyNodeChoice = std::function<bool(const xt::Node& body)>;

// The bodies of a parsed block, several at once where each would keep only one thread busy;
// `path` names the part in messages only.
Result<BlockBodies> convert_transmit_bodies(const std::filesystem::path& path, const xt::TransmitFile& file,
                                            const BodyFilter& filter, const ConversionSettings& settings,
                                            const BodyNodeChoice& chosen = {});

// The same from the block's bytes.
Result<BlockBodies> convert_xt_block(const std::filesystem::path& path, std::span<const std::uint8_t> block,
                                     const BodyFilter& filter, const ConversionSettings& settings = {});

// Converts every block on `workers` threads that take blocks one at a time; one result per
// block, in block order. Fails only when a conversion ended abnormally (an exception).
Result<std::vector<Result<BlockBodies>>> convert_blocks_parallel(std::span<const Block> blocks, std::size_t workers,
                                                                  const std::filesystem::path& path,
                                                                  const BodyFilter& filter,
                                                                  const ConversionSettings& settings = {});

// Threads for a group: 1 (convert in turn) or 2 to 4, bounded by processors, blocks and 32 MiB
// over the largest block.
std::size_t conversion_worker_count(std::size_t processors, std::size_t blocks, std::uint64_t largest_block);
// Threads for one body's edges while `block_workers` convert blocks: the processors, bounded by
// memory as the rule above bounds them for many blocks but up to 8 rather than 4, shared among the
// block workers; at least 1.
std::size_t body_thread_count(std::size_t processors, std::size_t block_workers, std::uint64_t largest_block);
// The processor count the settings stand for.
std::size_t conversion_processors(const ConversionSettings& settings);
// The threads one block's bodies may use: the settings' body_threads, else the rule's for one block.
std::size_t block_body_threads(const ConversionSettings& settings);

// ATTRIB_DEF nodes that define SolidWorks body names.
std::unordered_set<std::uint32_t> collect_body_name_definitions(const xt::TransmitFile& file);
// Owner node index to its SolidWorks body name.
std::unordered_map<std::uint32_t, std::string> read_body_names(const xt::TransmitFile& file);

}  // namespace tessora::solidworks
