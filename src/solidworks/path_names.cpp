/*
 * Looks for a neighbouring file by swapping the extension, trying the lower-case spelling before
 * the upper-case one.
 */
#include "solidworks/path_names.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace tessora::solidworks {

namespace fs = std::filesystem;

std::optional<fs::path> sibling_with_extension(const fs::path& path, std::string_view lower) {
  if (!path.has_filename() || !path_extension(path)) return std::nullopt;
  std::string upper(lower);
  // Only ASCII letters change, whatever the locale.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; });
  for (const std::string& spelling : {std::string(lower), upper}) {
    fs::path candidate = path;
    candidate.replace_extension(spelling);
    // With an error code the check returns false instead of throwing, and the next spelling is
    // tried.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tessora::solidworks
