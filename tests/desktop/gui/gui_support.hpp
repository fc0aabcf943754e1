// What the tests of the real window need: an X server of their own (Xvfb, started with
// -displayfd and stopped by its process id), child programs with their output in files, and a
// few looks at the screen through xdotool and ImageMagick.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessora::desktop::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A started program; its standard output and error go to files.
class Child {
 public:
  // `env` replaces the environment when given.
  Child(const std::vector<std::string>& argv, const fs::path& output_dir,
        const std::optional<std::vector<std::string>>& env = std::nullopt)
      : out_(output_dir / "stdout"), err_(output_dir / "stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (env) {
      for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  ~Child() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      wait_for(5s);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  // The exit status (-1 for a signal), or nothing when still running after `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running()) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (done < 0 || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end; its standard output, or nothing when it failed.
inline std::optional<std::string> run_for_output(const std::vector<std::string>& argv, const fs::path& scratch) {
  Child child(argv, scratch);
  auto status = child.wait_for(60s);
  if (!status || *status != 0) return std::nullopt;
  return child.out();
}

// An X server on a free display, for the whole test program (GTK keeps its connection open
// until the process ends, so the server must outlive every test).
class Xvfb {
 public:
  Xvfb(const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 15000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // ":N", or empty when no server could be started.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The X11 ids of the shown windows whose name is exactly `name`.
inline std::vector<std::string> windows_named(const std::string& name, const fs::path& scratch) {
  std::vector<std::string> found;
  auto ids = run_for_output({"xdotool", "search", "--onlyvisible", "--name", "."}, scratch);
  if (!ids) return found;
  std::istringstream lines(*ids);
  for (std::string id; std::getline(lines, id);) {
    auto title = run_for_output({"xdotool", "getwindowname", id}, scratch);
    if (title && *title == name + "\n") found.push_back(id);
  }
  return found;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

inline std::optional<Geometry> window_geometry(const std::string& id, const fs::path& scratch) {
  auto text = run_for_output({"xdotool", "getwindowgeometry", "--shell", id}, scratch);
  if (!text) return std::nullopt;
  Geometry g;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// The whole screen as 8-bit RGB, row after row.
inline std::optional<std::string> screenshot(const fs::path& scratch) {
  const fs::path file = scratch / "screen.rgb";
  if (!run_for_output({"import", "-window", "root", "-depth", "8", "rgb:" + file.string()}, scratch)) return std::nullopt;
  return read_text(file);
}

// Waits until `ready` holds, checking every `step`.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit, std::chrono::milliseconds step = 100ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace tessora::desktop::testing
