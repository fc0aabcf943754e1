// The processors the conversion workers are counted from follow the process's affinity, so a
// program pinned to a few processors (taskset, a container's CPU set) does not start a thread per
// processor of the machine.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/processors.hpp"

namespace {

TEST(UsableProcessors, FollowTheAffinityOfTheCallingThread) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(tessora::platform::usable_processors(), static_cast<std::size_t>(CPU_COUNT(&all)));

  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &all)) first = cpu;
  }
  ASSERT_GE(first, 0);
  std::size_t pinned = 0;
  // A thread of its own, so that the test program's other threads keep their processors.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof(one), &one) == 0) pinned = tessora::platform::usable_processors();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
