// Starting helper programs (zenity) with an argument list, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tessora::platform {

struct ProcessOutput {
  int exit_status = -1;  // -1 when the program was killed by a signal
  std::string standard_output;
};

// Runs `argv[0]` found on PATH with the given arguments, waits for it and captures its
// standard output. Standard input is /dev/null. Fails when the program cannot be started.
Result<ProcessOutput> run_program(const std::vector<std::string>& argv);

// True when a graphical display is available for dialogs.
bool has_display();

// Shows a modal error box captioned `caption`; falls back to standard error when zenity or a
// display is missing.
void show_error_box(const std::string& caption, const std::string& text);

}  // namespace tessora::platform
