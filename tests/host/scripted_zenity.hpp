// A scripted zenity first on PATH for the dialog tests: each start is one numbered call that
// records its arguments, waits while the test holds it, prints the answer the test set (bytes
// as they are) and exits with the test's status. The display is faked, and the stored
// language lives in the scripted zenity's own folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tessora::test {

class ScriptedZenity {
 public:
  ScriptedZenity() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("tessora-zenity-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "data");
    const std::string d = dir_.string();
    // mkdir is atomic, so calls that start together still get numbers of their own.
    std::ofstream(dir_ / "bin/zenity") << "#!/bin/sh\n"
        "d='" << d << "'\n"
        "n=1\n"
        "while ! mkdir \"$d/call.$n\" 2>/dev/null; do n=$((n+1)); [ $n -lt 1000 ] || exit 9; done\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/call.$n/args\"\n"
        "printf '%s' \"$LC_CTYPE\" > \"$d/call.$n/lc_ctype\"\n"
        "echo $$ > \"$d/call.$n/pid\"\n"
        "touch \"$d/call.$n/open\"\n"
        "while [ -e \"$d/hold.$n\" ] || [ -e \"$d/hold\" ]; do sleep 0.02; done\n"
        "rm -f \"$d/call.$n/open\"\n"
        "if [ -e \"$d/answer.$n\" ]; then cat \"$d/answer.$n\"; elif [ -e \"$d/answer\" ]; then cat \"$d/answer\"; fi\n"
        "if [ -e \"$d/status.$n\" ]; then exit $(cat \"$d/status.$n\"); fi\n"
        "if [ -e \"$d/status\" ]; then exit $(cat \"$d/status\"); fi\n"
        "exit 0\n";
    std::filesystem::permissions(dir_ / "bin/zenity", std::filesystem::perms::owner_all);
    save("PATH", (dir_ / "bin").string() + ":" + env("PATH").value_or("/usr/bin:/bin"));
    save("DISPLAY", ":99");
    save("LOCALAPPDATA", (dir_ / "data").string());
  }
  ~ScriptedZenity() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
    std::filesystem::remove_all(dir_);
  }

  const std::filesystem::path& dir() const { return dir_; }

  // Sets (or with nullopt removes) an environment variable until the end of the test.
  void save(const std::string& name, std::optional<std::string> value) {
    saved_.emplace_back(name, env(name));
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

  // What call `call` (from 1; 0 for every call without an answer of its own) prints and
  // its exit status.
  void answer(int call, const std::string& bytes, int status = 0) {
    std::ofstream(file("answer", call), std::ios::binary) << bytes;
    std::ofstream(file("status", call)) << status;
  }
  // The paths as zenity prints a choice: "//" between them, one line feed at the end.
  void choose(int call, const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : "//") + p;
    answer(call, out + "\n", 0);
  }
  void cancel(int call) { answer(call, "", 1); }

  // Keeps call `call` (0: every call) open until released.
  void hold(int call) { std::ofstream(file("hold", call)); }
  void release(int call) { std::filesystem::remove(file("hold", call)); }

  int calls() const {
    int n = 0;
    while (std::filesystem::exists(dir_ / ("call." + std::to_string(n + 1)))) ++n;
    return n;
  }
  // The arguments of call `call`, program name left out.
  std::vector<std::string> args(int call) const {
    std::ifstream in(dir_ / ("call." + std::to_string(call)) / "args", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        out.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }
  bool has_arg(int call, const std::string& arg) const {
    for (const auto& a : args(call)) {
      if (a == arg) return true;
    }
    return false;
  }
  // The process id of call `call`, 0 when it never started.
  int pid(int call) const {
    std::ifstream in(dir_ / ("call." + std::to_string(call)) / "pid");
    int id = 0;
    in >> id;
    return id;
  }
  // The environment of this process as "NAME=value" texts, for a program started from a test.
  static std::vector<std::string> environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
  }

  // True once call `call` shows its dialog (within `limit`).
  bool wait_open(int call, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(dir_ / ("call." + std::to_string(call)) / "open")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  static std::optional<std::string> env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::filesystem::path file(const std::string& what, int call) const {
    return dir_ / (call == 0 ? what : what + "." + std::to_string(call));
  }

  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Threads of this process named `name` (the picker thread is one).
inline int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

}  // namespace tessora::test
