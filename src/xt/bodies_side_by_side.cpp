#include "xt/bodies_side_by_side.hpp"

#include <algorithm>
#include <atomic>

#include "xt/edges_ahead.hpp"
#include "xt/worker_threads.hpp"

namespace tessora::xt {

std::vector<char> translate_side_by_side(const TransmitFile& file, std::span<const Node* const> bodies,
                                         std::size_t threads, const std::function<void(std::size_t)>& translate) {
  std::vector<char> done(bodies.size(), 0);
  if (threads <= 1) return done;
  std::vector<std::size_t> alone;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (!edges_go_ahead(file, *bodies[i])) alone.push_back(i);
  }
  if (alone.size() < 2) return done;
  std::atomic<std::size_t> next{0};
  // Each body's flag is written by the one thread that took it; the join orders it before the read.
  run_workers(
      std::min(threads, alone.size()),
      [&](std::size_t) {
        take_items(std::span<const std::size_t>(alone), next, [&](std::size_t body, std::size_t) {
          translate(body);
          done[body] = 1;
        });
      },
      [] {});
  return done;
}

}  // namespace tessora::xt
