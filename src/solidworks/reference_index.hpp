// Finding the files an assembly references. An assembly stores each component's part file as a
// path on the machine that saved it; here only the file name counts, looked up among the
// SolidWorks files in the assembly's folder and the folders below it, with ties settled by how
// much of the stored folder path a candidate shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"

namespace tessora::solidworks {

class ReferenceIndex {
 public:
  // Entries (files and folders) one walk lists at most: an assembly opened from a home folder
  // would otherwise walk the whole tree below it.
  static constexpr std::uint64_t kMaxEntries = 1'000'000;

  // Walks `folder` and every folder below it, depth first, skipping symbolic links and folders
  // already entered (bind mounts). Fails when `folder` itself cannot be listed, when a folder
  // below it fails for another reason than a missing folder or a denied permission, and past
  // `max_entries` entries.
  static Result<ReferenceIndex> build(const std::filesystem::path& folder, std::uint64_t max_entries = kMaxEntries);

  // The file for a stored path ("C:\Work\Pump\cover.sldprt", with "\" or "/" separators),
  // looked up from `base_folder`, the referring assembly's folder. Fails with kind NotFound when
  // no file has its name and with kind InvalidData when several do equally well.
  Result<std::filesystem::path> find(const std::filesystem::path& base_folder, std::string_view stored_path) const;

 private:
  std::unordered_map<std::string, std::vector<std::filesystem::path>> by_name_;
  std::unordered_map<std::string, std::vector<std::filesystem::path>> by_copy_name_;
};

// The key of a file name: the full Unicode lower-case mapping of its text.
std::string reference_key(std::string_view file_name);

// A numbered copy's key without its number: "part_3.sldprt" gives "part.sldprt"; none when the
// text between the last "_" and the last "." is not all ASCII digits.
std::optional<std::string> copy_key(std::string_view key);

// A stored Windows path taken apart: the folder's components (an optional prefix "C:" or
// "\\server\share" as written, "/" for the root, then the names; "." inside the path dropped)
// and the file name, empty when the path ends in no name.
struct StoredPath {
  std::vector<std::string> folder;
  std::string file_name;
};
StoredPath split_stored_path(std::string_view path);

}  // namespace tessora::solidworks
