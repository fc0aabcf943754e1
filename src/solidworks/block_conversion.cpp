/*
 * Turns the bodies of XT blocks into STEP text with face links, using threads at two levels.
 * convert_blocks_parallel hands blocks to workers; convert_xt_block parses one, and
 * convert_transmit_bodies picks its BODY nodes by name, face or the caller's choice, and converts
 * them side by side or one after another. Results are put back in file order, so the thread count
 * does not change which failure is reported. The counting functions below divide processors and
 * memory between the two levels, so block workers and body threads should be chosen together.
 */
#include "solidworks/block_conversion.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "base/text.hpp"
#include "platform/processors.hpp"
#include "solidworks/path_names.hpp"
#include "solidworks/revolution_tori.hpp"
#include "solidworks/revolved_body.hpp"
#include "xt/attributes.hpp"
#include "xt/bodies_side_by_side.hpp"
#include "xt/body_step.hpp"
#include "xt/reader.hpp"
#include "xt/repeated_fits.hpp"

namespace tessora::solidworks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBodyNameIdentifier = "SWIMPLICITBODYNAME_ID_U";
constexpr std::uint64_t kWorkerMemory = std::uint64_t{32} << 20;
constexpr std::size_t kMaxWorkers = 4;
// A body's threads share its parsed block, so they are not held to the block workers' four; each
// keeps caches of its own of a few MiB.
constexpr std::uint64_t kMaxBodyThreads = 8;

Error interrupted() { return solidworks_read_failure("정밀 형상 작업이 중단되었습니다."); }

// A set integer or pointer above 0, else 0.
std::uint32_t positive_link(const xt::Node& node, std::string_view field) {
  const auto value = xt::field_int(node, field);
  return value && *value > 0 ? static_cast<std::uint32_t>(*value) : 0;
}

bool names_body_name_identifier(const xt::Node& identifier) {
  // The identifier's text may be held as a string or as an array of character codes, so both forms
  // are tried.
  if (const auto text = xt::field_string(identifier, "string")) return *text == kBodyNameIdentifier;
  const auto codes = xt::field_pointer_array(identifier, "string");
  if (codes.size() != kBodyNameIdentifier.size()) return false;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Only the low eight bits of a code count, so the width or sign it was stored with does not
    // matter.
    if (static_cast<std::uint8_t>(codes[i]) != static_cast<std::uint8_t>(kBodyNameIdentifier[i])) return false;
  }
  return true;
}

}  // namespace

TranslatedBody translated_body(xt::BodyStep step) {
  // Either kind of fit makes the body approximate, which later becomes its geometry warning.
  TranslatedBody out{std::move(step.text), {}, step.approximation_count != 0 || step.chart_fit_count != 0};
  out.faces.reserve(step.faces.size());
  for (const xt::StepFace& face : step.faces) out.faces.push_back({face.entity, face.face_key});
  return out;
}

Result<TranslatedBody> translate_body(const xt::TransmitFile& file, const xt::Node& body, std::uint32_t index,
                                      std::size_t threads, xt::RepeatedFits* repeated) {
  auto step = xt::body_to_step(file, body, index, xt::file_tolerance(file), threads, repeated);
  if (!step) return std::move(step).error();
  return translated_body(std::move(*step));
}

bool BodySelection::takes(const xt::TransmitFile& file, const xt::Node& body,
                          const std::optional<std::string>& name) const {
  // One match is enough. The name is tried first because it costs a lookup, while the face test
  // has to gather the colours of the whole body.
  if (name && names.contains(*name)) return true;
  if (face_ids.empty()) return false;
  const auto faces = xt::face_colours(file, body);
  return std::any_of(faces.begin(), faces.end(),
                     [&](const xt::FaceColour& face) { return face_ids.contains(face.face_id); });
}

std::unordered_set<std::uint32_t> collect_body_name_definitions(const xt::TransmitFile& file) {
  std::unordered_set<std::uint32_t> definitions;
  for (const xt::Node& node : file.nodes) {
    if (node.type_name() != "ATTRIB_DEF") continue;
    const xt::Node* identifier = xt::field_node(file, node, "identifier");
    if (identifier && names_body_name_identifier(*identifier)) definitions.insert(node.index);
  }
  return definitions;
}

// Works in two passes: the definitions are collected first, so an ATTRIBUTE is recognised even
// when it comes before its ATTRIB_DEF among the nodes. Names are keyed by the index of the owning
// node; when one owner has several values, the last wins.
std::unordered_map<std::uint32_t, std::string> read_body_names(const xt::TransmitFile& file) {
  std::unordered_map<std::uint32_t, std::string> names;
  const auto definitions = collect_body_name_definitions(file);
  if (definitions.empty()) return names;
  for (const xt::Node& node : file.nodes) {
    if (node.type_name() != "ATTRIBUTE") continue;
    if (!definitions.contains(positive_link(node, "definition"))) continue;
    for (const std::int64_t element : xt::field_pointer_array(node, "fields")) {
      const xt::Node* values = xt::node_by_index(file, static_cast<std::uint32_t>(element));
      if (!values || values->type_name() != "UNICODE_VALUES") continue;
      std::vector<char16_t> units;
      for (const std::int64_t code : xt::field_pointer_array(*values, "values")) {
        units.push_back(static_cast<char16_t>(code & 0xFFFF));
      }
      auto text = utf16_to_utf8(units);
      // Text that is not valid UTF-16 is skipped, which leaves the body unnamed unless another
      // value names it.
      if (!text) continue;
      while (!text->empty() && text->back() == '\0') text->pop_back();
      names[positive_link(node, "owner")] = std::move(*text);
    }
  }
  return names;
}

// Tries the translator, which the settings can replace, and then the edgeless ring. When both
// fail, the message carries the translator's error, after the file's name and the body's name or a
// general word for a body.
Result<PreciseBody> convert_body(const fs::path& path, const xt::TransmitFile& file, const xt::Node& node,
                                 std::optional<std::string> name, const ConversionSettings& settings,
                                 xt::RepeatedFits* repeated) {
  PreciseBody body;
  auto translated = settings.translate ? settings.translate(file, node, node.index)
                                       : translate_body(file, node, node.index, block_body_threads(settings), repeated);
  if (translated) {
    // Applied to the translator's text only; the ring's text below is used as it was written.
    body.step_text = rewrite_revolution_tori(std::move(translated->step_text));
    body.faces = std::move(translated->faces);
    body.geometry_warning = translated->approximated;
  } else if (auto ring = write_revolved_body(file, node)) {
    // A ring without edges, which the translator does not write; it is exact, so no warning.
    body.step_text = std::move(ring->step_text);
    body.faces = std::move(ring->faces);
  } else {
    return solidworks_read_failure(quoted_file_text(file_name_text(path)) + " · " +
                                   (name ? quoted_file_text(*name) : "본체") + " · " + translated.error().message());
  }
  body.name = std::move(name);
  return body;
}

Result<BlockBodies> convert_xt_block(const fs::path& path, std::span<const std::uint8_t> block,
                                     const BodyFilter& filter, const ConversionSettings& settings) {
  auto parsed = xt::parse_transmit_file(block);
  // The parser's error is wrapped without the file's name, unlike the failure of a single body.
  if (!parsed) return solidworks_read_failure(parsed.error().message());
  return convert_transmit_bodies(path, *parsed, filter, settings);
}

Result<BlockBodies> convert_transmit_bodies(const fs::path& path, const xt::TransmitFile& file,
                                            const BodyFilter& filter, const ConversionSettings& settings,
                                            const BodyNodeChoice& chosen) {
  const auto names = read_body_names(file);
  BlockBodies out;
  std::vector<const xt::Node*> wanted;
  std::vector<std::optional<std::string>> wanted_names;
  for (const xt::Node& node : file.nodes) {
    if (node.type_name() != "BODY") continue;
    // Set before any filtering, so the caller can tell a block without bodies from one whose
    // bodies were all passed over.
    out.has_bodies = true;
    const auto named = names.find(node.index);
    std::optional<std::string> name;
    if (named != names.end()) name = named->second;
    if (chosen && !chosen(node)) continue;
    if (filter && !filter->takes(file, node, name)) continue;
    // wanted and wanted_names grow together and share their positions; the pointers into
    // file.nodes hold as long as the file is left unchanged.
    wanted.push_back(&node);
    wanted_names.push_back(std::move(name));
  }

  // Bodies that would keep one thread busy go side by side first, a thread each; the rest, and any
  // left by a thread that threw, follow in turn with every thread. Results keep the file's order,
  // and the first failure in it is the block's, as when each body is converted in turn.
  std::vector<std::optional<Result<PreciseBody>>> converted(wanted.size());
  // Bodies of one file often repeat each other's intersections: each fit is made once.
  xt::RepeatedFits repeated(file);
  // Bodies going side by side already have a thread each; with the caller's settings each could
  // start a full set of its own.
  ConversionSettings one_thread = settings;
  one_thread.body_threads = 1;
  const std::vector<char> done = xt::translate_side_by_side(file, wanted, block_body_threads(settings), [&](std::size_t i) {
    // The name is copied here, not moved: if this conversion throws, the body is converted again
    // below and still needs it. Each call writes its own slot of converted, so the slots need no
    // lock.
    converted[i].emplace(convert_body(path, file, *wanted[i], wanted_names[i], one_thread, &repeated));
  });
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!done[i]) converted[i].emplace(convert_body(path, file, *wanted[i], std::move(wanted_names[i]), settings, &repeated));
    // Returning at the first failure in file order drops the bodies before it and any later ones
    // already converted.
    if (!*converted[i]) return std::move(*converted[i]).error();
    out.bodies.push_back(std::move(**converted[i]));
  }
  return out;
}

namespace {

// Threads the processors, the blocks and the memory over the largest block allow, before any cap.
std::uint64_t bounded_thread_count(std::size_t processors, std::size_t blocks, std::uint64_t largest_block) {
  // An empty or unknown size counts as one byte, which avoids a division by zero below.
  const std::uint64_t largest = std::max<std::uint64_t>(largest_block, 1);
  // Memory allows as many threads as largest blocks fit into 32 MiB, and at least one: a 10 MiB
  // block allows 3, a 40 MiB block 1.
  const std::uint64_t memory = std::max<std::uint64_t>(largest > kWorkerMemory ? 0 : kWorkerMemory / largest, 1);
  return std::min<std::uint64_t>({std::max<std::size_t>(processors, 1), blocks, memory});
}

}  // namespace

// With 8 processors, 6 blocks and a largest block of 4 MiB, the bounds are 8, 6 and 8; the least,
// 6, is capped to 4 workers. No blocks still gives 1.
std::size_t conversion_worker_count(std::size_t processors, std::size_t blocks, std::uint64_t largest_block) {
  const std::uint64_t n = bounded_thread_count(processors, blocks, largest_block);
  return n > 1 ? static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxWorkers)) : 1;
}

// The threads are shared out between the block workers: 12 processors and a 4 MiB block allow 8,
// so 3 workers get 2 threads per body. SIZE_MAX takes the block count out of the bound, and a
// share below one becomes 1.
std::size_t body_thread_count(std::size_t processors, std::size_t block_workers, std::uint64_t largest_block) {
  const std::uint64_t n = std::min<std::uint64_t>(bounded_thread_count(processors, SIZE_MAX, largest_block), kMaxBodyThreads);
  return std::max<std::size_t>(static_cast<std::size_t>(n) / std::max<std::size_t>(block_workers, 1), 1);
}

std::size_t conversion_processors(const ConversionSettings& settings) {
  // A positive setting overrides the processors the platform reports, so a caller can hold the
  // thread counts down.
  if (settings.processors > 0) return settings.processors;
  return platform::usable_processors();
}

std::size_t block_body_threads(const ConversionSettings& settings) {
  if (settings.body_threads > 0) return settings.body_threads;
  // Without a setting, one block worker is assumed and size 0 leaves memory out of the decision:
  // the result is the processor count, up to 8. Callers running several block workers need to set
  // body_threads, or each worker would claim that many.
  return body_thread_count(conversion_processors(settings), 1, 0);
}

// Needs at least one worker, which conversion_worker_count guarantees; with none, no block would
// be converted and the result slots would stay empty. A block that fails keeps its error at its
// own position, and the other blocks go on.
Result<std::vector<Result<BlockBodies>>> convert_blocks_parallel(std::span<const Block> blocks, std::size_t workers,
                                                                  const fs::path& path, const BodyFilter& filter,
                                                                  const ConversionSettings& settings) {
  using Converted = std::vector<std::pair<std::size_t, Result<BlockBodies>>>;
  std::atomic<std::size_t> next{0};
  std::vector<Converted> lists(workers);
  // Chars, not bools: vector<bool> packs its elements into shared bytes, so two workers setting
  // their flags would race.
  std::vector<char> failed(workers, 0);  // an exception escaped that worker's conversion
  auto work = [&](std::size_t worker) {
    try {
      for (;;) {
        // fetch_add gives each index to a single worker, and a worker appends only to its own
        // list, so no lock is needed. Slow blocks do not hold up the others, as a free worker
        // takes the next index.
        const std::size_t index = next.fetch_add(1);
        if (index >= blocks.size()) return;
        lists[worker].emplace_back(index, convert_xt_block(path, blocks[index], filter, settings));
      }
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is reduced to a flag
      // that is read after the join.
      failed[worker] = 1;
    }
  };

  std::vector<std::thread> threads;
  // Reserved up front so that adding a thread does not reallocate the vector.
  threads.reserve(workers);
  bool started = true;
  try {
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work, w);
  } catch (...) {  // a thread could not start: the ones running finish, then we report it
    started = false;
  }
  // Must come before any return: destroying a joinable thread ends the process, and the workers
  // use locals of this function by reference.
  for (std::thread& thread : threads) thread.join();
  if (!started || std::count(failed.begin(), failed.end(), 1) > 0) return interrupted();

  std::vector<std::optional<Result<BlockBodies>>> ordered(blocks.size());
  for (Converted& list : lists) {
    for (auto& [index, result] : list) ordered[index].emplace(std::move(result));
  }
  std::vector<Result<BlockBodies>> out;
  out.reserve(blocks.size());
  // Every slot is filled here: no worker threw, so together they took each index once.
  for (auto& result : ordered) out.push_back(std::move(*result));
  return out;
}

}  // namespace tessora::solidworks
