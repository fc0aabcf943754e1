// The threads one body's work ahead of (or after) its sequential writer runs on: this thread and
// others started for the purpose, taking items from a shared counter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

namespace tessora::xt {

// Runs `run(worker)` for workers 1 .. threads − 1 on threads of their own and for worker 0 on this
// one, and returns when all have ended. A thread that cannot start leaves its share to the others
// (they take items from a shared counter); `not_started()` is called for it before this one runs.
template <class Run, class NotStarted>
void run_workers(std::size_t threads, Run&& run, NotStarted&& not_started) {
  std::vector<std::thread> others;
  others.reserve(threads > 0 ? threads - 1 : 0);
  for (std::size_t w = 1; w < threads; ++w) {
    try {
      others.emplace_back([&run, w] { run(w); });
    } catch (...) {
      not_started();
    }
  }
  run(std::size_t{0});
  for (std::thread& thread : others) thread.join();
}

// Takes items one at a time until none is left. An exception ends only this thread's share: what
// was done before it stands, and the items it leaves are the caller's to meet again.
template <class Item, class Work>
void take_items(std::span<const Item> items, std::atomic<std::size_t>& next, Work&& work) {
  try {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= items.size()) return;
      work(items[index], index);
    }
  } catch (...) {
  }
}

}  // namespace tessora::xt
