// What the native benchmarks share: the best time of several rounds, the process's peak memory,
// and the anchor most of them measure against, Open CASCADE reading a STEP file.
#pragma once

#include <sys/resource.h>

#include <STEPControl_Reader.hxx>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tessora::bench {

// The process's maximum resident set so far, in KiB.
inline long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

template <class Work>
double best_seconds(int rounds, Work&& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// STEPControl_Reader ReadFile + TransferRoots, best of the rounds; prints seconds, peak KiB and
// the roots transferred.
inline int read_occt(int rounds, const char* path) {
  int roots = 0;
  const double seconds = best_seconds(rounds, [&] {
    STEPControl_Reader reader;
    if (reader.ReadFile(path) != IFSelect_RetDone) {
      std::fprintf(stderr, "Open CASCADE cannot read %s\n", path);
      std::exit(1);
    }
    roots = reader.TransferRoots();
  });
  std::printf("%.6f %ld %d\n", seconds, peak_kib(), roots);
  return 0;
}

}  // namespace tessora::bench
