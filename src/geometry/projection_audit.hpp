// The projection audit file of VOREL_PROJECTION_AUDIT: one row per surface projection whose
// global search replaced the local result, for comparing the two searches on real data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessora::geometry {

class NurbsSurface;

// A parameter pair with its squared distance, as the surface search keeps it.
struct AuditResult {
  double u = 0;
  double v = 0;
  double d2 = 0;
};

// Appends one row to "projection-audit-<pid>.tsv" in the folder VOREL_PROJECTION_AUDIT names
// (read once; the file opens at the first row). Does nothing without that folder; a file that
// cannot be opened or written is skipped silently. Rows of different threads never interleave.
void write_audit_row(std::string_view site_file, std::uint32_t site_line, const NurbsSurface& surface,
                     const AuditResult& local, const AuditResult& global);

// The row text without its line break:
// "file:line\tlocal distance\tglobal distance\tlocal u\tlocal v\tglobal u\tglobal v\tpxq cp RxC".
std::string audit_row(std::string_view site_file, std::uint32_t site_line, const NurbsSurface& surface,
                      const AuditResult& local, const AuditResult& global);

}  // namespace tessora::geometry
