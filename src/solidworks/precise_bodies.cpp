/*
 * Finds the streams of a part that hold its bodies for one configuration and converts their
 * blocks. Streams are filtered by the configuration id in their names, cut into blocks and grouped
 * by that id, and a callback judges each group: convert_block_group appends bodies to the caller's
 * list and reports whether the group had any. Partition streams are tried first, LocalBodies
 * streams when those give no bodies. After a partition was chosen, read_precise_bodies also
 * appends the bodies that select_shown_local_bodies returns. A second group with bodies in the
 * same pass is an error, since nothing then says which one is meant.
 */
#include "solidworks/precise_bodies.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/text.hpp"
#include "platform/file.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/configurations.hpp"
#include "solidworks/path_names.hpp"
#include "solidworks/shown_local_bodies.hpp"

namespace tessora::solidworks {

namespace fs = std::filesystem;
namespace sd = saved_display;

namespace {

constexpr std::string_view kConfigPrefix = "Config-";
constexpr std::string_view kPartitionHeader = "(partition)";

// The text between the first "Config-" and the next "-"; empty without "Config-".
std::string_view configuration_key(std::string_view stream_name) {
  const std::size_t at = stream_name.find(kConfigPrefix);
  if (at == std::string_view::npos) return {};
  std::string_view rest = stream_name.substr(at + kConfigPrefix.size());
  // The key also ends at a second prefix: "Config-AConfig-B-x" gives "A", not "AConfig". When a
  // search finds nothing, npos is capped to the size and the whole rest is kept.
  rest = rest.substr(0, std::min(rest.find(kConfigPrefix), rest.size()));
  return rest.substr(0, std::min(rest.find('-'), rest.size()));
}

// Partition blocks carry "(partition)" in their transmit header text.
bool is_partition_block(const Block& block) {
  if (block.size() < 6) return false;
  // Bytes 2 to 5 are a big-endian length and the header text starts at byte 6. The 64-bit type
  // keeps the sum with 6 from wrapping.
  const std::uint64_t length = std::uint64_t{block[2]} << 24 | std::uint64_t{block[3]} << 16 |
                               std::uint64_t{block[4]} << 8 | block[5];
  if (6 + length > block.size()) return false;
  const std::string_view header(reinterpret_cast<const char*>(block.data()) + 6, length);
  return header.find(kPartitionHeader) != std::string_view::npos;
}

bool partition_stream(std::string_view name) { return name.find("Partition") != std::string_view::npos; }
bool local_bodies_stream(std::string_view name) { return name.ends_with("FeatureBodies/LocalBodies"); }

// Whether some precise-geometry stream is kept for configuration `id`.
bool keys_a_stream(const sd::StreamMap& streams, std::string_view id) {
  return std::any_of(streams.begin(), streams.end(), [&](const auto& stream) {
    return (partition_stream(stream.first) || local_bodies_stream(stream.first)) &&
           configuration_key(stream.first) == id;
  });
}

// The wanted configuration id: none turns the configuration filter off.
Result<std::optional<std::string>> wanted_configuration(const PartConfigurations& configurations,
                                                       const sd::StreamMap& streams, const fs::path& path,
                                                       const std::string& requested) {
  if (requested.empty()) {
    if (configurations.most_recent_id.empty()) return std::optional<std::string>();
    return std::optional<std::string>(configurations.most_recent_id);
  }
  // A part split off another lists its parent's configuration under the same name, with an id
  // that keys none of its own streams. Among names that fold to the same text: the most recent
  // id, else the smallest id that keys a stream, else the smallest; never the map's order.
  std::vector<std::string> matching;
  for (const auto& [id, name] : configurations.names) {
    if (ascii_equal_ignoring_case(name, requested)) matching.push_back(id);
  }
  if (matching.empty()) {
    // A file that lists no configurations cannot refute the request, so the filter is turned off;
    // with a list, an unknown name is an error.
    if (configurations.names.empty()) return std::optional<std::string>();
    return Error(ErrorKind::InvalidData, path_text(path) + "에 구성 " + quoted_file_text(requested) + "이 없습니다.");
  }
  // Ids are compared as text, so "10" comes before "2".
  std::sort(matching.begin(), matching.end());
  if (!configurations.most_recent_id.empty() &&
      std::find(matching.begin(), matching.end(), configurations.most_recent_id) != matching.end()) {
    return std::optional<std::string>(configurations.most_recent_id);
  }
  // With ids "0" and "3" matching and streams kept only for "3", this gives "3".
  const auto keyed = std::find_if(matching.begin(), matching.end(),
                                  [&](const std::string& id) { return keys_a_stream(streams, id); });
  return std::optional<std::string>(keyed != matching.end() ? *keyed : matching.front());
}

// The group without blocks equal byte for byte to an earlier one; the first keeps its place.
// Blocks are looked up by a hash of their bytes, so a group of many small blocks stays linear.
std::vector<Block> distinct_blocks(std::vector<Block> group) {
  std::vector<Block> distinct;
  std::unordered_multimap<std::size_t, std::size_t> kept;  // hash of the bytes -> index in distinct
  for (Block& block : group) {
    const std::size_t hash =
        std::hash<std::string_view>{}({reinterpret_cast<const char*>(block.data()), block.size()});
    const auto [first, last] = kept.equal_range(hash);
    // Equal hashes only nominate candidates; the bytes decide, so two different blocks with one
    // hash are both kept.
    if (std::any_of(first, last, [&](const auto& entry) { return distinct[entry.second] == block; })) continue;
    kept.emplace(hash, distinct.size());
    distinct.push_back(std::move(block));
  }
  return distinct;
}

// One round of the selection: which streams it takes by name, and whether blocks without the
// partition header text are dropped. The flag also tells the caller, through ChosenGroup, which
// round succeeded.
struct Pass {
  bool (*takes)(std::string_view name);
  bool partition_blocks_only;
};

}  // namespace

// Succeeds when exactly one group of a pass reports bodies. `process` may have run on several
// groups by the time an error is returned, so what it collected must not be used after a failure.
Status select_precise_blocks(const sd::StreamMap& streams, const fs::path& path, const std::string& configuration,
                             const BlockGroupProcessor& process, ChosenGroup* chosen) {
  const PartConfigurations configurations = read_configurations(streams);
  auto wanted = wanted_configuration(configurations, streams, path, configuration);
  if (!wanted) return std::move(wanted).error();
  const bool filtered = *wanted && !(*wanted)->empty();

  // Visiting streams in name order keeps the order of blocks, and which of two equal blocks stays,
  // independent of the map's order.
  std::vector<const sd::StreamMap::value_type*> ordered;
  ordered.reserve(streams.size());
  for (const auto& entry : streams) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->first < b->first; });

  // Shared by both passes, so LocalBodies streams get what the partition streams left over.
  InflateBudget budget;
  for (const Pass pass : {Pass{partition_stream, true}, Pass{local_bodies_stream, false}}) {
    std::map<std::string, std::vector<Block>> groups;
    for (const auto* stream : ordered) {
      if (!pass.takes(stream->first)) continue;
      const std::string_view key = configuration_key(stream->first);
      // A stream without a key passes any filter but forms its own group under "". If both it and
      // the wanted id's group have bodies in one pass, the read fails below as ambiguous.
      if (filtered && !key.empty() && key != **wanted) continue;
      auto blocks = parse_precise_blocks(stream->second, budget);
      if (!blocks) return std::move(blocks).error();
      auto& group = groups[std::string(key)];
      for (Block& block : *blocks) {
        if (pass.partition_blocks_only && !is_partition_block(block)) continue;
        group.push_back(std::move(block));
      }
    }
    bool found_bodies = false;
    // The loop goes on after a hit, because a second group with bodies has to be noticed. With the
    // filter off, two configurations with bodies therefore give an error rather than the first
    // one's bodies.
    for (auto& [key, group] : groups) {
      const std::vector<Block> distinct = distinct_blocks(std::move(group));
      // The blocks live until the end of this round, so a callback that needs them later must copy
      // them.
      auto has_bodies = process(distinct);
      if (!has_bodies) return std::move(has_bodies).error();
      if (!*has_bodies) continue;
      if (found_bodies) return Error(ErrorKind::InvalidData, "정밀 형상의 활성 구성을 확인할 수 없습니다.");
      found_bodies = true;
      if (chosen) *chosen = {pass.partition_blocks_only, key};
    }
    if (found_bodies) return {};
  }
  return Error(ErrorKind::InvalidData, path_text(path) + "에 요청한 구성의 정밀 본체가 없습니다.");
}

namespace {

Result<sd::StreamMap> read_part_streams(const fs::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::move(file).error();
  auto streams = sd::read_streams(*file, sd::is_precise_geometry_stream);
  // A file with neither configuration nor precise-geometry streams is no part we can read.
  if (!streams || streams->empty()) return Error(ErrorKind::InvalidData, "부품 파일을 읽을 수 없습니다.");
  file->close();
  return std::move(*streams);
}

// The distinct blocks of the LocalBodies streams that configuration key `key` takes. A stream
// that cannot be cut gives none: the partition's bodies stand without it.
std::vector<Block> local_blocks(const sd::StreamMap& streams, std::string_view key) {
  std::vector<const sd::StreamMap::value_type*> ordered;
  for (const auto& entry : streams) {
    const std::string_view stream_key = configuration_key(entry.first);
    if (local_bodies_stream(entry.first) && (stream_key.empty() || stream_key == key)) ordered.push_back(&entry);
  }
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<Block> blocks;
  // An allowance of its own, apart from the selection's. Bytes inflated from a stream that then
  // fails stay charged, which leaves less for the streams after it.
  InflateBudget budget;
  for (const auto* stream : ordered) {
    auto cut = parse_precise_blocks(stream->second, budget);
    if (!cut) continue;
    std::move(cut->begin(), cut->end(), std::back_inserter(blocks));
  }
  return distinct_blocks(std::move(blocks));
}

// The part's stored display, read again only for a part that has bodies beside its partition
// to judge; empty when the file has none.
std::vector<std::uint8_t> part_display_lists(const fs::path& path) {
  // A file that cannot be opened or read counts as one without a stored display, not as an error.
  auto file = platform::File::open_read(path);
  if (!file) return {};
  auto streams = sd::read_streams(*file, [&](std::string_view name) { return name == sd::kDisplayLists; });
  if (!streams) return {};
  const auto display = streams->find(sd::kDisplayLists);
  if (display == streams->end()) return {};
  return std::move(display->second);
}

}  // namespace

Status select_precise_blocks(const fs::path& path, const std::string& configuration,
                             const BlockGroupProcessor& process) {
  auto streams = read_part_streams(path);
  if (!streams) return std::move(streams).error();
  return select_precise_blocks(*streams, path, configuration, process);
}

// Converts one group and appends its bodies to `out`. Blocks may run side by side and bodies may
// get threads of their own; both counts depend on the processors and the largest block, and the
// thread count also on the number of workers.
Result<bool> convert_block_group(std::span<const Block> blocks, const fs::path& path, const BodyFilter& filter,
                                 const ConversionSettings& settings, std::vector<PreciseBody>& out) {
  std::uint64_t largest = 0;
  for (const Block& block : blocks) largest = std::max<std::uint64_t>(largest, block.size());
  const std::size_t processors = conversion_processors(settings);
  const std::size_t workers = conversion_worker_count(processors, blocks.size(), largest);
  ConversionSettings shared = settings;
  shared.body_threads = body_thread_count(processors, workers, largest);

  bool has_bodies = false;
  // The flag comes from the converter, not from the length of the list, so a group can count even
  // if nothing was appended.
  auto take = [&](Result<BlockBodies>& converted) -> Status {
    if (!converted) return std::move(converted).error();
    has_bodies = has_bodies || converted->has_bodies;
    std::move(converted->bodies.begin(), converted->bodies.end(), std::back_inserter(out));
    return {};
  };
  if (workers > 1) {
    auto results = convert_blocks_parallel(blocks, workers, path, filter, shared);
    if (!results) return std::move(results).error();
    for (auto& converted : *results) TESSORA_TRY(take(converted));
    return has_bodies;
  }
  for (const Block& block : blocks) {
    Result<BlockBodies> converted = Error::msg("");
    try {
      converted = convert_xt_block(path, block, filter, shared);
    } catch (...) {
      // What was thrown is dropped and the caller gets a plain read failure. Bodies of earlier
      // blocks are already in `out` by then.
      return solidworks_read_failure("정밀 형상 작업이 중단되었습니다.");
    }
    TESSORA_TRY(take(converted));
  }
  return has_bodies;
}

// Runs the selection, then looks for further bodies beside a chosen partition. An empty list is a
// normal outcome: LocalBodies streams may be absent, impossible to cut, or already the source of
// the bodies.
Result<std::vector<ShownLocalBodies>> select_precise_blocks_and_shown(const fs::path& path,
                                                                      const std::string& configuration,
                                                                      const BlockGroupProcessor& process) {
  auto streams = read_part_streams(path);
  if (!streams) return std::move(streams).error();
  const bool has_local_streams = std::any_of(streams->begin(), streams->end(),
                                             [](const auto& stream) { return local_bodies_stream(stream.first); });
  ChosenGroup chosen;
  std::vector<Block> partition;  // the blocks the bodies came from, kept while there are others to judge
  TESSORA_TRY(select_precise_blocks(
      *streams, path, configuration,
      [&](std::span<const Block> blocks) -> Result<bool> {
        auto has_bodies = process(blocks);
        // At most one group reaches this copy in a successful read, as a second one with bodies
        // makes the selection fail.
        if (has_bodies && *has_bodies && has_local_streams) partition.assign(blocks.begin(), blocks.end());
        return has_bodies;
      },
      &chosen));
  // Bodies the partition lacks may lie beside it, in the LocalBodies streams of its configuration.
  if (!chosen.partition || !has_local_streams) return std::vector<ShownLocalBodies>{};
  const std::vector<Block> local = local_blocks(*streams, chosen.key);
  if (local.empty()) return std::vector<ShownLocalBodies>{};
  return select_shown_local_bodies(local, part_display_lists(path), partition);
}

// `out` is appended to, never cleared: first the selected group's bodies, then those found beside
// the partition. After a failure it may hold part of them.
Status read_precise_bodies(const fs::path& path, const std::string& configuration, const BodyFilter& filter,
                           std::vector<PreciseBody>& out, const ConversionSettings& settings) {
  auto shown = select_precise_blocks_and_shown(path, configuration, [&](std::span<const Block> blocks) {
    return convert_block_group(blocks, path, filter, settings, out);
  });
  if (!shown) return std::move(shown).error();
  return append_shown_local_bodies(path, *shown, filter, settings, out);
}

Result<std::vector<PreciseBody>> load_precise_bodies(const fs::path& path, const std::string& configuration,
                                                     const BodyFilter& filter,
                                                     const ConversionSettings& settings) {
  std::vector<PreciseBody> bodies;
  TESSORA_TRY(read_precise_bodies(path, configuration, filter, bodies, settings));
  // The selection is satisfied by the flag alone and can succeed with nothing in the list; here
  // that becomes an error, so a successful result holds at least one body.
  if (bodies.empty()) return solidworks_read_failure(sd::file_stem_name(path) + "에서 정밀 본체를 찾을 수 없습니다.");
  return bodies;
}

}  // namespace tessora::solidworks
