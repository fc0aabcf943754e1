// The best wall-clock time of several rounds of a piece of work, shared by the xt benchmarks.
#pragma once

#include <algorithm>
#include <chrono>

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
