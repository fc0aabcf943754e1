// Starting helper programs (zenity) with an argument list, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tessora::platform {

struct ProcessOutput {
  int exit_status = -1;  // -1 when the program was killed by a signal
  std::string standard_output;
};

struct ProgramOptions {
  // Changes to the inherited environment: a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // The program is ended by end_programs_for_exit() if it still runs then (a dialog
  // must not outlive the program that asked for it).
  bool end_at_exit = false;
};

// Runs `argv[0]` found on PATH with the given arguments, waits for it and captures its
// standard output. Standard input is /dev/null. Fails when the program cannot be started.
Result<ProcessOutput> run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// Ends (SIGTERM, by process id) every program started with `end_at_exit` that still runs:
// when the server stops. With `for_good`, when the process itself ends, programs started
// later are ended as soon as they start.
void end_programs_for_exit(bool for_good = false);

// True when a graphical display is available for dialogs.
bool has_display();

// Writes the text to standard error and shows it in a modal error box captioned `caption`
// when there is a display (and zenity).
void show_error_box(const std::string& caption, const std::string& text);

}  // namespace tessora::platform
