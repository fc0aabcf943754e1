// What the native benchmarks share: the best time of several rounds and the process's peak
// memory.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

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

}  // namespace tessora::bench
