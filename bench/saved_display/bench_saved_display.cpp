// Time to produce the encoded display bundle of each part given, against the time to read the
// same file's bytes, both on a warm cache, best of a number of rounds.
// Usage: bench_saved_display [--rounds N] [--once] file...
//   --once: produce each bundle once and exit (for measuring peak memory from outside).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "saved_display/bundle.hpp"
#include "saved_display/container.hpp"
#include "saved_display/part_display.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace sd = tessora::saved_display;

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

// Bytes of the encoded bundle, 0 when the file has no stored display.
std::size_t produce_bundle(const std::string& path) {
  auto result = sd::read_saved_display(path, sd::no_assembly_services());
  if (!result || !*result) return 0;
  auto encoded = sd::encode_bundle(std::move(**result));
  return encoded ? encoded->header.size() + encoded->data.size() : 0;
}

template <class F>
double best_seconds(int rounds, F&& work) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  bool once = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--once") == 0) once = true;
    else files.emplace_back(argv[i]);
  }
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
