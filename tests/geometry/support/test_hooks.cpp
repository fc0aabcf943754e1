/*
 * Returns process-wide test state to its starting values, taking the mutex of the site lists and
 * of the audit file while changing them.
 */
#include "test_hooks.hpp"

#include <unistd.h>

#include "geometry/process_cells.hpp"

namespace tessora::geometry::test_hooks {

void reset_switch_cells() {
  detail::master_cell.store(0);
  for (auto& cell : detail::switch_cells) cell.state.store(0);
  detail::SiteListCell& sites = detail::site_list_cell();
  std::lock_guard lock(sites.mutex);
  // The pointer is cleared before the storage is released.
  sites.lists.store(nullptr);
  sites.storage.reset();
}

void reset_audit_file() {
  detail::AuditFileCell& file = detail::audit_file_cell();
  std::lock_guard lock(file.mutex);
  // Descriptor 0 is valid, so only a negative value means none is open.
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  file.opened = false;
}

void reset_profile_tables() {
  for (auto* table : {&PROFILE_COUNTS, &PROFILE_NANOS}) {
    for (auto& row : *table) {
      for (auto& cell : row) cell.store(0);
    }
  }
  detail::this_thread_work_counts() = WorkCounts{};
}

}  // namespace tessora::geometry::test_hooks
