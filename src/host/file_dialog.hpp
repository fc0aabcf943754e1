// The native file dialogs: zenity's file chooser, started with an argument list (never a
// shell), attached to the main window when there is one. Blocking: run them on the blocking
// pool or on the picker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/language.hpp"
#include "platform/process.hpp"

namespace tessora::host {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

inline constexpr std::string_view kDialogProgram = "zenity";
// Between the chosen paths: the file chooser's paths are canonical, which never hold "//".
inline constexpr std::string_view kPathSeparator = "//";
// A name longer than this is not offered to the save dialog.
inline constexpr std::size_t kMaxInitialName = 32767;

// The title of the open dialog for a stored interface language.
std::string_view open_dialog_title(desktop::UiLanguage language);

// What one dialog shows.
struct DialogRequest {
  bool save = false;
  std::string initial_name;  // save only: the suggested name, or a path
  bool glb = false;          // save only: GLB rather than STEP
  std::string title;         // empty: the chooser's own title
  std::uint64_t owner = 0;   // the X11 window to attach to, 0 for none
  platform::ProgramGroup* group = nullptr;  // also ends the dialog, when set
};

// zenity's arguments for `request`, program name first.
std::vector<std::string> dialog_arguments(const DialogRequest& request);

// The environment changes zenity needs to print paths as they are: it converts its output to
// the locale's character set, so a non-UTF-8 locale would turn every other letter into "?".
std::vector<std::pair<std::string, std::optional<std::string>>> dialog_environment();

// The chosen paths from zenity's exit status and output: status 0 the paths (empty when
// none), 1 a cancel (empty), anything else an error.
Result<Paths> dialog_result(const DialogRequest& request, const platform::ProcessOutput& output);

// Shows the dialog and waits for the user.
Result<Paths> show_dialog(const DialogRequest& request);

// The open dialog (STEP and SolidWorks files, several at once) or the save dialog (STEP or
// GLB, asking before it replaces a file), untitled; the list is empty when the user cancelled.
Result<Paths> file_dialog(bool save, std::string_view initial_name, bool glb);

}  // namespace tessora::host
