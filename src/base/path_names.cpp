/*
 * Finds the last component of a path by scanning its native bytes from the end, takes the
 * extension from that raw name, and repairs UTF-8 only where text is asked for.
 */
#include "base/path_names.hpp"

#include "base/text.hpp"

namespace tessora {

namespace fs = std::filesystem;

std::optional<std::string> last_component(const fs::path& path) {
  const std::string& s = path.native();
  std::size_t end = s.size();
  for (;;) {
    while (end > 0 && s[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    std::size_t start = s.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view name(s.data() + start, end - start);
    // A "." stands for the directory before it, so the search goes on to its left: "/a/b/./" is
    // cut to "/a/b/.", loses the "." and yields "b".
    if (name == ".") {
      end = start;
      continue;
    }
    if (name == "..") return std::nullopt;
    return std::string(name);
  }
}

std::optional<std::string> path_extension(const fs::path& path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // A name that ends in a point, such as "part.", has an empty extension, not none.
  return name->substr(dot + 1);
}

bool has_extension(const fs::path& path, std::string_view lower) {
  auto ext = path_extension(path);
  return ext && ascii_equal_ignoring_case(*ext, lower);
}

std::string file_name_text(const fs::path& path) {
  auto name = last_component(path);
  return name ? to_valid_utf8(*name) : std::string();
}

std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

}  // namespace tessora
