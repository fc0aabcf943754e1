// The kernel's process-wide run-once cells that are not switch cells, for the kernel's own
// sources (and the tests' reset hooks); callers use the functions that consult them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "geometry/profile.hpp"
#include "geometry/switches.hpp"

namespace tessora::geometry::detail {

// VOREL_PROJECTION_GLOBAL_SITES and VOREL_PROJECTION_GLOBAL_EXCEPT, filled at first use.
struct SiteListCell {
  std::mutex mutex;
  std::atomic<const GlobalSiteLists*> lists{nullptr};
  std::unique_ptr<GlobalSiteLists> storage;
};
SiteListCell& site_list_cell();

// The projection audit file: filled (with a descriptor or with none) at the first row.
struct AuditFileCell {
  std::mutex mutex;
  bool opened = false;
  int fd = -1;
};
AuditFileCell& audit_file_cell();

// This thread's work counters.
WorkCounts& this_thread_work_counts();

}  // namespace tessora::geometry::detail
