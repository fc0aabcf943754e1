/*
 * Appends tab-separated rows comparing a local and a global projection result to a per-process
 * file. The first row to arrive settles, under the cell's mutex, whether there is a descriptor;
 * later rows reuse that outcome. Each row is then formatted unlocked and written under the mutex
 * again.
 */
#include "geometry/projection_audit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/number_format.hpp"
#include "geometry/surface.hpp"
#include "geometry/process_cells.hpp"

namespace tessora::geometry {

detail::AuditFileCell& detail::audit_file_cell() {
  static AuditFileCell cell;
  return cell;
}

namespace {

// Fills the cell on first use; the caller holds the mutex.
void open_once(detail::AuditFileCell& file) {
  if (file.opened) return;
  // Set before anything can fail, so a missing folder or failed open leaves fd at -1 for good and
  // is not retried for each row.
  file.opened = true;
  const char* folder = std::getenv("VOREL_PROJECTION_AUDIT");  // any bytes, not only UTF-8
  if (folder == nullptr) return;
  const std::filesystem::path path =
      std::filesystem::path(folder) / ("projection-audit-" + std::to_string(::getpid()) + ".tsv");
  file.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

void write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted call wrote nothing, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed row is dropped; the next one tries again
    // A write may take only part of the text: after 30 of 100 bytes, the next call starts at byte
    // 30 with 70 left.
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string audit_row(std::string_view site_file, std::uint32_t site_line, const NurbsSurface& surface,
                      const AuditResult& local, const AuditResult& global) {
  const auto& rows = surface.control_points;
  // The results hold squared distances, so a d2 of 4 is printed as distance 2.
  return std::string(site_file) + ":" + std::to_string(site_line) + "\t" + format_exponent(std::sqrt(local.d2), 6) +
         "\t" + format_exponent(std::sqrt(global.d2), 6) + "\t" + format_fixed(local.u, 9) + "\t" +
         format_fixed(local.v, 9) + "\t" + format_fixed(global.u, 9) + "\t" + format_fixed(global.v, 9) + "\t" +
         std::to_string(surface.degree_u) + "x" + std::to_string(surface.degree_v) + " cp " +
         std::to_string(rows.size()) + "x" + std::to_string(rows.empty() ? 0 : rows[0].size());
}

void write_audit_row(std::string_view site_file, std::uint32_t site_line, const NurbsSurface& surface,
                     const AuditResult& local, const AuditResult& global) {
  detail::AuditFileCell& file = detail::audit_file_cell();
  {
    std::lock_guard lock(file.mutex);
    open_once(file);
    // Leaves before the row is formatted, so a run without an audit file skips that work.
    if (file.fd < 0) return;
  }
  // The row is formed outside the lock, so nothing that can throw runs while it is held.
  const std::string row = audit_row(site_file, site_line, surface, local, global) + "\n";
  std::lock_guard lock(file.mutex);
  if (file.fd >= 0) write_all(file.fd, row);
}

}  // namespace tessora::geometry
