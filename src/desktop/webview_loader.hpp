// Loads the web view layer library. The program is one file: the library travels in a ZIP
// archive appended to it, is extracted into a fresh private folder, loaded from there, and the
// folder is removed at once (a mapped library needs no file). A program file without an
// archive loads the library lying beside it.
#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "desktop/platform.hpp"

namespace tessora::desktop {

class WebViewLoader {
 public:
  // Loads from the running program's own file, extracting into the system's temporary folder.
  static Result<WebViewLoader> load();
  // Loads from `program` as if it were the running program, extracting under `temp_root`.
  //
  // Errors: the archive's reader gives kind Unsupported (a multi-disk archive), NotFound (no
  // entry of that name; the library beside is then not tried), InvalidInput (an encrypted
  // entry) and InvalidData (damaged data); files give Os errors; a library that cannot be
  // loaded or lacks the entry point gives kind Other with the loader's own words.
  static Result<WebViewLoader> load_from(const std::filesystem::path& program,
                                         const std::filesystem::path& temp_root);

  WebViewLoader(WebViewLoader&& other) noexcept;
  WebViewLoader& operator=(WebViewLoader&& other) noexcept;
  ~WebViewLoader();

  LayerEntry entry() const { return entry_; }

 private:
  WebViewLoader(void* module, LayerEntry entry) : module_(module), entry_(entry) {}
  void* module_ = nullptr;
  LayerEntry entry_ = nullptr;
};

}  // namespace tessora::desktop
