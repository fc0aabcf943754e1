// A SolidWorks part saved as precise STEP, against Open CASCADE reading SolidWorks' own export of
// the part; and the blocks of one configuration converted on worker threads against one thread.
// Each measurement runs in a process of its own (run.sh), so that the peak memory it reports is
// its own.
//   bench_solidworks export <rounds> <part.sldprt>       display colours + export_document_step
//   bench_solidworks assembly <rounds> <asm.sldasm>      load_assembly_source, then the display
//                                                        colours + export_document_step, as the host
//   bench_solidworks bodies <rounds> <part.sldprt>       every display body key but one, against
//                                                        export_document_step of the whole part
//   bench_solidworks frame <rounds> <posts> <out.sldprt> a synthesised welded frame of 5 x <posts>
//                                                        members written to <out> (its keys to
//                                                        <out>.keys.json): every key in one request
//                                                        against the whole part
//   bench_solidworks resolve <part.sldprt>...            how many display bodies of each part
//                                                        resolve alone, and why the others do not
//   bench_solidworks occt <rounds> <file.step>           STEPControl_Reader ReadFile + TransferRoots
//   bench_solidworks checked <rounds> <part.sldprt> <out.step>  export as `export`, the STEP kept
//                                                        in <out.step>, then Open CASCADE reading
//                                                        and checking it (BRepCheck_Analyzer)
//   bench_solidworks pick <folder> <count> <out-folder>  the <count> converting partition blocks of
//                                                        the parts below <folder> closest in size
//   bench_solidworks blocks <rounds> <processors> <block>...  a part made of these blocks in one
//                                                        configuration, loaded in memory
//   bench_solidworks load <rounds> <processors> <part>   load_precise_bodies of a part file; one
//                                                        that fails prints 0 bodies and why
//   bench_solidworks repeats <rounds> <blocks>           the selection of a LocalBodies stream of
//                                                        that many distinct 16-byte blocks
//   bench_solidworks roots <rounds> <roots>              the frame insertion's scan of a STEP
//                                                        text with that many root products
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "frame_fixtures.hpp"
#include "occt_read.hpp"
#include "precise_fixtures.hpp"
#include "real_blocks.hpp"
#include "tube_fixtures.hpp"
#include "solidworks/frame_insertion.hpp"
#include "solidworks/precise_bodies.hpp"
#include "solidworks/services.hpp"

namespace fs = std::filesystem;
namespace sw = tessora::solidworks;
namespace xtt = tessora::xt::testing;
using namespace tessora::bench;

namespace {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

// Times `run_export` (a Result<StepSource>) and prints seconds, peak KiB, STEP bytes; a document
// that does not convert prints the time to its failure, 0 bytes and the reason on standard error.
template <class Export>
int time_export(int rounds, const char* document, Export&& run_export) {
  std::uint64_t bytes = 0;
  std::string failure;
  const double seconds = best_seconds(rounds, [&] {
    auto step = run_export();
    if (!step) {
      failure = step.error().message();
      return;
    }
    bytes = step->stat.size;
  });
  if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", document, failure.c_str());
  std::printf("%.6f %ld %llu\n", seconds, peak_kib(), static_cast<unsigned long long>(bytes));
  return 0;
}

int export_part(int rounds, const char* part) {
  return time_export(rounds, part, [&] {
    auto colours = sw::read_display_colors(part);
    if (!colours) fail(colours.error().message());
    return sw::export_document_step(part, nullptr, *colours);
  });
}

// A part's conversion against Open CASCADE reading and checking the STEP it gave, in one
// process: prints export seconds, Open CASCADE seconds, STEP bytes and whether Open CASCADE found
// the shape valid (1 or 0). A part that does not convert prints its time to the failure, 0 s, 0
// bytes, 0, and the reason on standard error.
int checked_part(int rounds, const char* part, const char* out) {
  auto colours = sw::read_display_colors(part);
  if (!colours) fail(colours.error().message());
  std::optional<sw::StepSource> kept;
  std::string failure;
  const double seconds = best_seconds(rounds, [&] {
    auto step = sw::export_document_step(part, nullptr, *colours);
    if (!step) {
      failure = step.error().message();
      return;
    }
    kept = std::move(*step);
  });
  if (!kept) {
    std::fprintf(stderr, "%s: %s\n", part, failure.c_str());
    std::printf("%.6f 0 0 0\n", seconds);
    return 0;
  }
  std::string text(kept->stat.size, '\0');
  auto read = kept->file->read_at(0, std::as_writable_bytes(std::span(text)));
  if (!read || *read != text.size()) fail("the STEP written cannot be read again");
  std::ofstream(out, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  const OcctCheck occt = read_and_check_occt(rounds, out);
  std::printf("%.6f %.6f %zu %d\n", seconds, occt.seconds, text.size(), occt.valid ? 1 : 0);
  return 0;
}

// As export_part, for an assembly: its source resolved first, as the host resolves it.
int export_assembly(int rounds, const char* assembly) {
  return time_export(rounds, assembly, [&] {
    auto source = sw::load_assembly_source(assembly);
    if (!source) fail(source.error().message());
    const auto* components = std::get_if<sw::Components>(&*source);
    if (!components || !components->resolved) fail("the assembly's components are not all found");
    auto colours = sw::read_display_colors(assembly);
    if (!colours) fail(colours.error().message());
    return sw::export_document_step(assembly, components->resolved, *colours);
  });
}

// The keys `names` of a part in one request, against the whole part's conversion, both timed
// here. Prints whole-part seconds, keys seconds, their ratio, the keys asked and peak KiB.
int time_keys(int rounds, const char* part, const std::vector<std::string>& names) {
  auto colours = sw::read_display_colors(part);
  if (!colours) fail(colours.error().message());
  std::vector<sw::ShapeKey> keys;
  for (const auto& name : names) keys.push_back({"", name});
  const double whole = best_seconds(rounds, [&] {
    if (!sw::export_document_step(part, nullptr, *colours)) fail("the whole part does not convert");
  });
  const double asked = best_seconds(rounds, [&] {
    auto shapes = sw::export_selected_shapes(part, keys, nullptr, *colours);
    if (!shapes) fail(shapes.error().message());
  });
  std::printf("%.6f %.6f %.3f %zu %ld\n", whole, asked, asked / whole, keys.size(), peak_kib());
  return 0;
}

// A multi-body part's display body keys requested all at once but the first (one body excluded,
// as the editor asks after an exclusion), against the whole part's conversion.
int body_keys(int rounds, const char* part) {
  auto colours = sw::read_display_colors(part);
  if (!colours) fail(colours.error().message());
  std::vector<std::string> names;
  for (const auto& [key, display] : **colours) {
    if (!key.empty()) names.push_back(key);
  }
  std::sort(names.begin(), names.end());
  if (names.size() < 2) fail("the display shows fewer than two bodies");
  names.erase(names.begin());
  return time_keys(rounds, part, names);
}

// Writes the frame to `out` and its keys, as the editor posts them, to `out`.keys.json.
int frame_keys(int rounds, int posts, const char* out) {
  const auto [file, names] = sw::fixtures::welded_frame(posts);
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  std::string keys = "[";
  for (const auto& name : names) keys += (keys.size() > 1 ? ",[\"\",\"" : "[\"\",\"") + name + "\"]";
  std::ofstream(std::string(out) + ".keys.json") << keys << "]";
  return time_keys(rounds, out, names);
}

// Per part: the display bodies that resolve alone, of all, then a line per one that does not.
int resolve_keys(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    auto colours = sw::read_display_colors(part);
    if (!colours) fail(colours.error().message());
    std::vector<std::string> failures;
    std::size_t shown = 0;
    for (const auto& [key, display] : **colours) {
      if (key.empty()) continue;
      ++shown;
      auto shapes = sw::export_selected_shapes(part, {{"", key}}, nullptr, *colours);
      if (!shapes) failures.push_back(key + ": " + shapes.error().message());
    }
    std::printf("%s: %zu of %zu\n", fs::path(part).filename().c_str(), shown - failures.size(), shown);
    for (const auto& line : failures) std::printf("  %s\n", line.c_str());
  }
  return 0;
}

struct Candidate {
  std::string source;
  std::vector<std::uint8_t> bytes;
};

// Partition blocks whose every body converts; of these, the `count` whose largest is the
// smallest multiple of their smallest, written as block-<n>.bin with their sources listed.
int pick(const char* folder, std::size_t count, const char* out) {
  std::vector<Candidate> candidates;
  for (const fs::path& part : xtt::solidworks_parts(folder)) {
    for (auto& block : xtt::real_blocks_of_part(part)) {
      if (block.stream.find("Partition") == std::string::npos) continue;
      if (std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.bytes == block.bytes; })) {
        continue;
      }
      auto converted = sw::convert_xt_block(part, block.bytes, std::nullopt);
      if (!converted || converted->bodies.empty()) continue;
      candidates.push_back({part.filename().string() + " " + block.stream, std::move(block.bytes)});
    }
  }
  if (candidates.size() < count) fail("too few converting partition blocks");
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.bytes.size() < b.bytes.size(); });
  // The largest blocks whose sizes lie within 30% of each other (the threads' start-up
  // weighs least there); without such a set, the most even one.
  const auto spread = [&](std::size_t at) {
    return double(candidates[at + count - 1].bytes.size()) / double(candidates[at].bytes.size());
  };
  std::size_t best = 0;
  for (std::size_t i = 0; i + count <= candidates.size(); ++i) {
    if (spread(i) <= 1.3 || spread(i) < spread(best)) best = i;
  }
  fs::create_directories(out);
  for (std::size_t i = 0; i < count; ++i) {
    const Candidate& c = candidates[best + i];
    std::ofstream(fs::path(out) / ("block-" + std::to_string(i) + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    std::printf("%s %zu\n", c.source.c_str(), c.bytes.size());
  }
  return 0;
}

std::size_t converted_bodies(const tessora::Status& status, const std::vector<sw::PreciseBody>& bodies) {
  if (!status.ok()) fail(status.error().message());
  return bodies.size();
}

int convert_blocks(int rounds, unsigned processors, const std::vector<std::string>& paths) {
  std::vector<sw::fixtures::ByteVector> blocks;
  for (const auto& path : paths) blocks.push_back(xtt::read_whole_file(path));
  const tessora::saved_display::StreamMap streams = {
      {"Contents/Config-0-Partition", sw::fixtures::stream_of_blocks(blocks)}};
  const sw::ConversionSettings settings{.processors = processors};
  std::size_t bodies = 0;
  const double seconds = best_seconds(rounds, [&] {
    std::vector<sw::PreciseBody> out;
    const auto status = sw::select_precise_blocks(streams, "synthesised.SLDPRT", "", [&](std::span<const sw::Block> group) {
      return sw::convert_block_group(group, "synthesised.SLDPRT", std::nullopt, settings, out);
    });
    bodies = converted_bodies(status, out);
  });
  std::printf("%.6f %ld %zu\n", seconds, peak_kib(), bodies);
  return 0;
}

int load_part(int rounds, unsigned processors, const char* part) {
  const sw::ConversionSettings settings{.processors = processors};
  std::size_t bodies = 0;
  std::string failure;
  const double seconds = best_seconds(rounds, [&] {
    auto loaded = sw::load_precise_bodies(part, "", std::nullopt, settings);
    if (!loaded) {
      failure = loaded.error().message();
      return;
    }
    bodies = loaded->size();
  });
  if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", part, failure.c_str());
  std::printf("%.6f %ld %zu\n", seconds, peak_kib(), bodies);
  return 0;
}

// Every block is kept and compared with the kept ones for repeats; none holds a body, so the
// processing step only counts them. Prints seconds, peak KiB, stream bytes and blocks.
int select_repeats(int rounds, std::size_t count) {
  std::vector<sw::fixtures::ByteVector> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    char text[17];
    std::snprintf(text, sizeof text, "PS%014zu", i);
    blocks.push_back(sw::fixtures::bytes_of(text));
  }
  const tessora::saved_display::StreamMap streams = {
      {"Config-0-FeatureBodies/LocalBodies", sw::fixtures::stream_of_blocks(blocks)}};
  std::size_t seen = 0;
  const double seconds = best_seconds(rounds, [&] {
    (void)sw::select_precise_blocks(streams, "synthesised.SLDPRT", "", [&](std::span<const sw::Block> group) {
      seen = group.size();
      return tessora::Result<bool>(false);
    });
  });
  if (seen != count) fail("the blocks were not all distinct");
  std::printf("%.6f %ld %zu %zu\n", seconds, peak_kib(), streams.begin()->second.size(), seen);
  return 0;
}

// Prints seconds, peak KiB, STEP bytes and the inserted text's bytes.
int scan_roots(int rounds, std::size_t count) {
  std::string data;
  for (std::size_t i = 0; i < count; ++i) data += sw::fixtures::product(1000 + 4 * i);
  const std::string text = sw::fixtures::step_file(data);
  std::size_t inserted = 0;
  const double seconds = best_seconds(rounds, [&] {
    sw::FrameScanner scanner;
    scanner.feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    const auto insertion = scanner.finish({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    if (!insertion) fail("no insertion");
    inserted = insertion->text.size();
  });
  std::printf("%.6f %ld %zu %zu\n", seconds, peak_kib(), text.size(), inserted);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "export" && argc == 4) return export_part(std::atoi(argv[2]), argv[3]);
  if (mode == "bodies" && argc == 4) return body_keys(std::atoi(argv[2]), argv[3]);
  if (mode == "frame" && argc == 5) return frame_keys(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (mode == "resolve" && argc >= 3) return resolve_keys(std::vector<std::string>(argv + 2, argv + argc));
  if (mode == "assembly" && argc == 4) return export_assembly(std::atoi(argv[2]), argv[3]);
  if (mode == "occt" && argc == 4) return read_occt(std::atoi(argv[2]), argv[3]);
  if (mode == "checked" && argc == 5) return checked_part(std::atoi(argv[2]), argv[3], argv[4]);
  if (mode == "pick" && argc == 5) return pick(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
  if (mode == "blocks" && argc >= 5) {
    return convert_blocks(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10),
                          std::vector<std::string>(argv + 4, argv + argc));
  }
  if (mode == "load" && argc == 5) return load_part(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10), argv[4]);
  if (mode == "repeats" && argc == 4) return select_repeats(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10));
  if (mode == "roots" && argc == 4) return scan_roots(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10));
  std::fprintf(stderr,
               "usage: bench_solidworks export <rounds> <part> | bodies <rounds> <part> | occt <rounds> <step> | pick <folder> <count> <out> |\n"
               "       frame <rounds> <posts> <out> | resolve <part>... | checked <rounds> <part> <out.step> |\n"
               "       blocks <rounds> <processors> <block>... | load <rounds> <processors> <part> |\n"
               "       repeats <rounds> <blocks> | roots <rounds> <roots>\n");
  return 2;
}
