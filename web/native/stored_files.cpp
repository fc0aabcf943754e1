/*
 * Finds embedded files by exact name, scanning two separate tables in order: the public one, and
 * one reached here only through the fixed-name accessors.
 */
#include "tessora_web.hpp"

namespace tessora::web {

namespace {

const StoredFile* find_in(std::span<const StoredFile> files, std::string_view name) {
  for (const StoredFile& file : files) {
    // An entry with a null begin counts as absent, even when its name matches.
    if (file.begin != nullptr && name == file.name) return &file;
  }
  return nullptr;
}

// A miss becomes an empty view, so size alone cannot tell it from a zero-length file.
std::string_view own_route_file(std::string_view name) {
  const StoredFile* file = find_in({detail::kOwnRouteFiles, detail::kOwnRouteFileCount}, name);
  return file ? file->bytes() : std::string_view{};
}

}  // namespace

std::span<const StoredFile> stored_files() { return {detail::kStoredFiles, detail::kStoredFileCount}; }

const StoredFile* find_stored_file(std::string_view name) { return find_in(stored_files(), name); }

std::string_view page_template() { return own_route_file("index.html"); }
std::string_view app_icon() { return own_route_file("app.ico"); }
std::string_view localize_script() { return own_route_file("qen-localize.js"); }

}  // namespace tessora::web
