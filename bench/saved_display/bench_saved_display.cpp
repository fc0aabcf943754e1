// Time to produce the encoded display bundle of each part given, against the time to read the
// same file's bytes, both on a warm cache, best of a number of rounds. With --assemblies, the
// time and bytes of each assembly's bundle against the sum over its distinct part files'.
// Usage: bench_saved_display [--rounds N] [--once | --once-parts] [--assemblies] file...
//   --once: produce each bundle once and exit (for measuring peak memory from outside).
//   --once-parts: with --assemblies, produce and keep the bundles of each assembly's distinct
//   part files instead, once (the parts' side of the peak memory).
#include <algorithm>
#include <chrono>
#include <set>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "measure.hpp"
#include "platform/file.hpp"
#include "saved_display/bundle.hpp"
#include "saved_display/container.hpp"
#include "saved_display/component_tree.hpp"
#include "saved_display/part_display.hpp"
#include "solidworks/assembly_services.hpp"
#include "solidworks/reference_index.hpp"

namespace {

namespace sd = tessora::saved_display;
using tessora::bench::best_seconds;

// Reads the file's bytes through one reused buffer and drops them, as cat to /dev/null does.
std::size_t read_bytes(const std::string& path) {
  static std::vector<char> buffer(1 << 17);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

// The container step alone: the file read and the display-list sections inflated.
void read_container(const std::string& path) {
  auto file = tessora::platform::File::open_read(path);
  if (file) (void)sd::read_streams(*file, sd::is_saved_display_stream);
}

std::size_t size_of(const sd::EncodedBundle& bundle) { return bundle.header.size() + bundle.data.size(); }

// The encoded bundle, none when the file has no stored display. Assemblies read their part files
// through the SolidWorks import's services, as the program does.
std::optional<sd::EncodedBundle> encoded_bundle(const std::string& path) {
  auto result = sd::read_saved_display(path, tessora::solidworks::assembly_services());
  if (!result || !*result) return std::nullopt;
  auto encoded = sd::encode_bundle(std::move(**result));
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

// Bytes of the encoded bundle, 0 when the file has no stored display.
std::size_t produce_bundle(const std::string& path) {
  const auto bundle = encoded_bundle(path);
  return bundle ? size_of(*bundle) : 0;
}

// The distinct part files an assembly's components resolve to, in its folder.
std::vector<std::string> part_files(const std::string& assembly) {
  const auto tree = sd::read_assembly_tree(assembly);
  std::filesystem::path folder = std::filesystem::path(assembly).parent_path();
  if (folder.empty()) folder = ".";
  const auto index = tessora::solidworks::ReferenceIndex::build(folder);
  std::set<std::string> files;
  if (tree && index)
    for (const auto& c : tree->components)
      if (auto found = index->find(folder, c.file_path)) files.insert(found->string());
  return {files.begin(), files.end()};
}

// Each assembly's bundle against its distinct parts' bundles, in time and bytes.
int bench_assemblies(const std::vector<std::string>& files, int rounds, bool once, bool once_parts) {
  if (once || once_parts) {
    std::vector<sd::EncodedBundle> kept;
    for (const auto& f : files) {
      if (once) {
        if (auto b = encoded_bundle(f)) kept.push_back(std::move(*b));
        continue;
      }
      for (const auto& part : part_files(f))
        if (auto b = encoded_bundle(part)) kept.push_back(std::move(*b));
    }
    std::size_t bytes = 0;
    for (const auto& b : kept) bytes += size_of(b);
    std::printf("%zu bundle bytes kept\n", bytes);
    return 0;
  }
  std::printf("%6s %12s %12s %12s %12s %7s %7s  %s\n", "parts", "asm bytes", "parts bytes", "asm ms", "parts ms",
              "time x", "bytes x", "assembly");
  for (const auto& f : files) {
    const auto parts = part_files(f);
    std::size_t assembly_bytes = 0, parts_bytes = 0;
    const double assembly = best_seconds(rounds, [&] { assembly_bytes = produce_bundle(f); });
    const double parts_time = best_seconds(rounds, [&] {
      parts_bytes = 0;
      for (const auto& p : parts) parts_bytes += produce_bundle(p);
    });
    if (assembly_bytes == 0) {
      std::printf("%6zu %12s %12zu %12s %12.3f %7s %7s  %s\n", parts.size(), "none", parts_bytes, "-",
                  parts_time * 1e3, "-", "-", f.c_str());
      continue;
    }
    std::printf("%6zu %12zu %12zu %12.3f %12.3f %7.2f %7.2f  %s\n", parts.size(), assembly_bytes, parts_bytes,
                assembly * 1e3, parts_time * 1e3, assembly / parts_time,
                static_cast<double>(assembly_bytes) / static_cast<double>(parts_bytes), f.c_str());
  }
  return 0;
}


}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  bool once = false, once_parts = false, assemblies = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--once") == 0) once = true;
    else if (std::strcmp(argv[i], "--once-parts") == 0) once_parts = true;
    else if (std::strcmp(argv[i], "--assemblies") == 0) assemblies = true;
    else files.emplace_back(argv[i]);
  }
  if (assemblies) return bench_assemblies(files, rounds, once, once_parts);
  if (once) {
    for (const auto& f : files) std::printf("%zu bundle bytes: %s\n", produce_bundle(f), f.c_str());
    return 0;
  }
  double total_read = 0, total_container = 0, total_bundle = 0, worst = 0;
  std::printf("%10s %10s %10s %12s %10s %6s  %s\n", "bytes", "bundle", "read ms", "container ms", "bundle ms",
              "ratio", "file");
  for (const auto& f : files) {
    std::size_t bytes = 0, bundle = 0;
    const double read = best_seconds(rounds, [&] { bytes = read_bytes(f); });
    const double container = best_seconds(rounds, [&] { read_container(f); });
    const double make = best_seconds(rounds, [&] { bundle = produce_bundle(f); });
    if (bundle == 0) {
      std::printf("%10zu %10s %10.3f %12.3f %10.3f %6s  %s\n", bytes, "none", read * 1e3, container * 1e3,
                  make * 1e3, "-", f.c_str());
      continue;
    }
    total_read += read;
    total_container += container;
    total_bundle += make;
    worst = std::max(worst, make / read);
    std::printf("%10zu %10zu %10.3f %12.3f %10.3f %6.2f  %s\n", bytes, bundle, read * 1e3, container * 1e3,
                make * 1e3, make / read, f.c_str());
  }
  std::printf("total over parts with a bundle: read %.2f ms, container %.2f ms, bundle %.2f ms, "
              "bundle/read %.2f, bundle/container %.2f, worst file bundle/read %.2f\n",
              total_read * 1e3, total_container * 1e3, total_bundle * 1e3, total_bundle / total_read,
              total_bundle / total_container, worst);
  return 0;
}
