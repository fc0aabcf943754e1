#include "platform/process.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessora::platform {

Result<ProcessOutput> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error(ErrorKind::InvalidInput, "no program to run");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Error::last_os();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return Error::os(rc);
  }

  ProcessOutput out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      // Dialog answers are short; never let a misbehaving helper grow us without bound.
      if (out.standard_output.size() < (1u << 20)) out.standard_output.append(buffer, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipe_fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::last_os();
  }
  out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

void show_error_box(const std::string& caption, const std::string& text) {
  if (has_display()) {
    auto shown = run_program({"zenity", "--error", "--title=" + caption, "--no-markup",
                              "--text=" + text});
    // zenity answers 0 (OK) or 1 (closed); anything else means it could not show the box.
    if (shown && (shown->exit_status == 0 || shown->exit_status == 1)) return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace tessora::platform
