/*
 * Counts the processors in the affinity mask, falling back to the hardware thread count, raised to
 * 1 because the library may report 0.
 */
#include "platform/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tessora::platform {

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace tessora::platform
