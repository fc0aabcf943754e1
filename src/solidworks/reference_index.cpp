/*
 * Resolves the Windows paths stored in an assembly to files on this machine by file name alone.
 * The build step walks a folder tree with an explicit stack and enters the SolidWorks files it
 * meets in a map under their lower-cased names; a numbered copy also goes into a second map under
 * its name without the number. The lookup splits the stored path, makes a key from its file name
 * and tries the exact names before the copies. Several candidates are ranked by the folder names
 * they share with the stored path. Both sides must make keys with reference_key, or names
 * differing in case would not meet.
 */
#include "solidworks/reference_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "solidworks/path_names.hpp"
#include "solidworks/services.hpp"

namespace tessora::solidworks {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The components of a folder on this machine, in the same texts as a stored path's.
std::vector<std::string> local_components(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& part : folder) {
    // Kept, the empty last part would stop shared_tail at its first comparison.
    if (part.empty()) continue;  // a trailing separator
    out.push_back(part == "/" ? std::string("/") : to_valid_utf8(part.native()));
  }
  return out;
}

// How many components two folders share at their ends.
std::size_t shared_tail(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Counts back from the last component to the first difference: {"/", "data", "Work", "Pump"}
  // against {"C:", "/", "work", "Pump"} gives 2.
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && ascii_equal_ignoring_case(a[a.size() - 1 - n], b[b.size() - 1 - n])) ++n;
  return n;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string reference_key(std::string_view file_name) {
  std::string out;
  // The root locale keeps keys independent of the machine's language; Turkish rules, for one,
  // would lower "I" differently.
  icu::UnicodeString::fromUTF8(icu::StringPiece(file_name.data(), static_cast<std::int32_t>(file_name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::optional<std::string> copy_key(std::string_view key) {
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stem = key.substr(0, dot);
  const auto underscore = stem.rfind('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const std::string_view number = stem.substr(underscore + 1);
  if (number.empty() || !std::all_of(number.begin(), number.end(), is_ascii_digit))
    return std::nullopt;
  // Only the last number goes: "a_1_2.sldprt" becomes "a_1.sldprt", not "a.sldprt".
  return std::string(stem.substr(0, underscore)) + std::string(key.substr(dot));
}

StoredPath split_stored_path(std::string_view path) {
  StoredPath out;
  std::size_t i = 0;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share: the prefix runs to the end of the share's name.
    std::size_t end = 2;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end < path.size()) ++end;
    while (end < path.size() && !is_separator(path[end])) ++end;
    out.folder.emplace_back(path.substr(0, end));
    i = end;
  } else if (path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    out.folder.emplace_back(path.substr(0, 2));
    i = 2;
  }
  if (i < path.size() && is_separator(path[i])) {
    out.folder.emplace_back("/");
    ++i;
  }
  // Marks where plain names begin, so that a prefix or root is not taken for the file name below:
  // "C:\" gives the folder {"C:", "/"} and an empty file name.
  const std::size_t names_start = out.folder.size();
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view name = path.substr(i, end - i);
    if (!name.empty() && (name != "." || out.folder.empty())) out.folder.emplace_back(name);
    i = end + 1;
  }
  if (out.folder.size() > names_start && out.folder.back() != "." && out.folder.back() != "..") {
    out.file_name = std::move(out.folder.back());
    out.folder.pop_back();
  }
  return out;
}

Result<ReferenceIndex> ReferenceIndex::build(const fs::path& folder, std::uint64_t max_entries) {
  ReferenceIndex index;
  std::set<std::pair<dev_t, ino_t>> entered;
  struct stat st {};
  // The starting folder counts as entered too, so a mount of it further down is not walked again.
  if (::stat(folder.c_str(), &st) == 0) entered.insert({st.st_dev, st.st_ino});
  std::vector<fs::path> stack{folder};
  std::uint64_t entries = 0;
  bool first = true;
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    const bool given = std::exchange(first, false);
    const std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
    if (!listing) {
      const int error = errno;
      if (!given && (error == ENOENT || error == EACCES)) continue;
      return Error::os(error);
    }
    const int dir_fd = ::dirfd(listing.get());
    for (;;) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) {
        if (errno != 0) return Error::os(errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Counted before any filtering, so files of other kinds use up the limit as well.
      if (++entries > max_entries)
        return Error(ErrorKind::Other, "폴더 안의 파일과 폴더가 너무 많습니다: " + path_text(folder));
      // The entry itself, never what a link points to: links and junctions add nothing.
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == EACCES) continue;  // gone meanwhile, or not searchable
        return Error::os(errno);
      }
      if (S_ISLNK(st.st_mode)) continue;
      fs::path path = dir / name;
      if (S_ISDIR(st.st_mode)) {
        if (entered.insert({st.st_dev, st.st_ino}).second) stack.push_back(std::move(path));
        continue;
      }
      if (!is_solidworks_path(path)) continue;
      std::string key = reference_key(to_valid_utf8(name));
      // Must come before the next line, which moves both the key and the path away. A numbered
      // copy stays findable under its full name too.
      if (auto copy = copy_key(key)) index.by_copy_name_[std::move(*copy)].push_back(path);
      index.by_name_[std::move(key)].push_back(std::move(path));
    }
  }
  return index;
}

Result<fs::path> ReferenceIndex::find(const fs::path& base_folder, std::string_view stored_path) const {
  const StoredPath stored = split_stored_path(stored_path);
  const std::string key = reference_key(stored.file_name);
  // A name that exists as such never matches numbered copies.
  const std::vector<fs::path>* paths = nullptr;
  if (const auto named = by_name_.find(key); named != by_name_.end()) paths = &named->second;
  else if (const auto copies = by_copy_name_.find(key); copies != by_copy_name_.end()) paths = &copies->second;
  if (!paths) return Error(ErrorKind::NotFound, "참조 파일이 필요합니다. " + quoted_file_text(stored.file_name));
  if (paths->size() == 1) return paths->front();

  using Score = std::pair<std::size_t, bool>;  // shared folder names at the end, in the base folder
  // Pairs compare by the shared folder count first; being in the base folder only breaks a tie.
  // For "C:\Work\Pump\cover.sldprt", a file in /a/Work/Pump scores 2 and beats one in /a/Pump with
  // 1.
  std::vector<Score> scores;
  for (const auto& candidate : *paths) {
    const fs::path parent = candidate.parent_path();
    scores.emplace_back(shared_tail(local_components(parent), stored.folder), parent == base_folder);
  }
  const auto best = std::max_element(scores.begin(), scores.end());
  // max_element returns the first of equal maxima, so the best score must occur exactly once
  // before it may decide.
  if (std::count(scores.begin(), scores.end(), *best) != 1)
    return Error(ErrorKind::InvalidData, "같은 이름의 참조 파일이 여러 개입니다. " + quoted_file_text(key));
  return (*paths)[static_cast<std::size_t>(best - scores.begin())];
}

}  // namespace tessora::solidworks
