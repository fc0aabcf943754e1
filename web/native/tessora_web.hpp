// The editor's files as the build embedded them: read-only program data, never read from
// disk at run time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tessora::web {

struct StoredFile {
  const char* name;          // relative path, "/" between folders, no leading "/"
  const char* content_type;  // the "content-type" value to send
  const char* begin;         // the stored bytes
  const char* end;
  bool gzip;                 // the bytes are one gzip member (the OCCT wasm)

  std::string_view bytes() const { return {begin, static_cast<std::size_t>(end - begin)}; }
};

// The table answered by name: every served file except the three below.
std::span<const StoredFile> stored_files();

// The entry whose name equals `name` byte for byte, or nullptr.
const StoredFile* find_stored_file(std::string_view name);

// Files answered by routes of their own; empty when this build has no such file.
std::string_view page_template();    // index.html, still holding "{{VERSION}}"
std::string_view app_icon();         // app.ico
std::string_view localize_script();  // qen-localize.js

namespace detail {
extern const StoredFile kStoredFiles[];
extern const std::size_t kStoredFileCount;
extern const StoredFile kOwnRouteFiles[];
extern const std::size_t kOwnRouteFileCount;
}  // namespace detail

}  // namespace tessora::web
