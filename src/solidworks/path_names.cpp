#include "solidworks/path_names.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace tessora::solidworks {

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
  return name->substr(dot + 1);
}

bool has_extension(const fs::path& path, std::string_view lower) {
  auto ext = path_extension(path);
  return ext && std::equal(ext->begin(), ext->end(), lower.begin(), lower.end(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
         });
}

std::string lossy_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto c = static_cast<std::uint8_t>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence becomes one replacement character.
    std::size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      const auto b = static_cast<std::uint8_t>(in[i + j]);
      const bool ok = j == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
    }
    if (j == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

std::string file_name_text(const fs::path& path) {
  auto name = last_component(path);
  return name ? lossy_utf8(*name) : std::string();
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::optional<fs::path> sibling_with_extension(const fs::path& path, std::string_view lower) {
  if (!path.has_filename() || !path_extension(path)) return std::nullopt;
  std::string upper(lower);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; });
  for (const std::string& spelling : {std::string(lower), upper}) {
    fs::path candidate = path;
    candidate.replace_extension(spelling);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tessora::solidworks
