// Starting helper programs (zenity) with an argument list, never through a shell.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tessora::platform {

struct ProcessOutput {
  int exit_status = -1;  // -1 when the program was killed by a signal
  std::string standard_output;
};

// Programs that are ended together (SIGTERM, by process id) while they run. A process id
// stays in the group until the program has exited but before it is reaped, so a kill can never
// reach another process that reused the id.
class ProgramGroup {
 public:
  // Ends every program of the group that still runs. With `for_good`, programs that join the
  // group later are ended as soon as they start.
  void end_all(bool for_good = false);
  // run_program's side.
  void add(pid_t pid);
  void remove(pid_t pid);

 private:
  std::mutex mutex_;
  std::set<pid_t> running_;
  bool ending_ = false;
};

struct ProgramOptions {
  // Changes to the inherited environment: a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // The program is ended by end_programs_for_exit() if it still runs then (a dialog
  // must not outlive the program that asked for it).
  bool end_at_exit = false;
  // When set, the program is also ended by this group's end_all() while it runs.
  ProgramGroup* group = nullptr;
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
