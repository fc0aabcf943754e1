// How many processors this program may run on.
#pragma once

#include <cstddef>

namespace tessora::platform {

// The logical processors the process is allowed to run on (its affinity, as set by taskset or a
// container's CPU set), which may be fewer than the machine has; at least 1.
std::size_t usable_processors();

}  // namespace tessora::platform
