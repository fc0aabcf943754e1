#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessora::platform {

namespace {

// The programs that end with us.
ProgramGroup& programs_for_exit() {
  static ProgramGroup programs;
  return programs;
}

// The inherited environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> environment_with(const ProgramOptions& options) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool changed = false;
    for (const auto& [n, v] : options.environment) changed = changed || n == name;
    if (!changed) out.emplace_back(text);
  }
  for (const auto& [name, value] : options.environment) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

}  // namespace

void ProgramGroup::add(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (ending_) {
    ::kill(pid, SIGTERM);
    return;
  }
  running_.insert(pid);
}

void ProgramGroup::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  running_.erase(pid);
}

void ProgramGroup::end_all(bool for_good) {
  std::lock_guard lock(mutex_);
  ending_ = ending_ || for_good;
  for (pid_t pid : running_) ::kill(pid, SIGTERM);
}

Result<ProcessOutput> run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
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
  std::vector<std::string> env_texts;
  std::vector<char*> env;
  char** envp = environ;
  if (!options.environment.empty()) {
    env_texts = environment_with(options);
    for (auto& e : env_texts) env.push_back(e.data());
    env.push_back(nullptr);
    envp = env.data();
  }

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return Error::os(rc);
  }
  if (options.end_at_exit) programs_for_exit().add(pid);
  if (options.group) options.group->add(pid);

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

  // Wait for the exit without reaping, so that the id stays ours until it leaves the list.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;
  }
  if (options.end_at_exit) programs_for_exit().remove(pid);
  if (options.group) options.group->remove(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::last_os();
  }
  out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

void end_programs_for_exit(bool for_good) { programs_for_exit().end_all(for_good); }

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

void show_error_box(const std::string& caption, const std::string& text) {
  // Standard error always has the text: zenity answers 1 both for a closed box and for a
  // display it could not open (a stale DISPLAY), so a box shown is never certain.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (has_display()) {
    (void)run_program({"zenity", "--error", "--title=" + caption, "--no-markup", "--text=" + text});
  }
}

}  // namespace tessora::platform
