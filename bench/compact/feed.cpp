// CPU time of the STEP compactor alone: one file held in memory, fed in the chunks that
// "--compact" reads, best of several rounds, as MB/s of input on the thread's CPU clock.
// Usage: bench_compact_feed <file.step> [words|vectors|shuffles]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/compact.hpp"

using tessora::host::ByteSearch;
using tessora::host::StepCompactor;

namespace {

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_compact_feed <file.step> [words|vectors|shuffles]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  ByteSearch search = tessora::host::fastest_byte_search();
  if (argc > 2 && std::strcmp(argv[2], "words") == 0) search = ByteSearch::Words;
  if (argc > 2 && std::strcmp(argv[2], "vectors") == 0) search = ByteSearch::Vectors;
  std::vector<std::uint8_t> out(tessora::host::kCompactOutputCapacity);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  double best = 1e30;
  std::size_t compacted = 0;
  for (int round = 0; round < 7; ++round) {
    StepCompactor compactor;
    compactor.search = search;
    compacted = 0;
    const double start = thread_seconds();
    for (std::size_t at = 0; at < text.size(); at += tessora::host::kCompactInputChunk) {
      const std::size_t n = std::min(tessora::host::kCompactInputChunk, text.size() - at);
      compacted += compactor.feed({bytes + at, n}, out.data());
    }
    best = std::min(best, thread_seconds() - start);
  }
  std::printf("%zu bytes -> %zu bytes, %.1f MB/s (CPU time of the thread, best of 7)\n", text.size(), compacted,
              static_cast<double>(text.size()) / best / 1e6);
}
