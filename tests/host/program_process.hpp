// The real program as a child process for tests: `tessora --no-browser ...` started with a
// chosen environment, its page URL read from standard output, its exit waited for.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tessora::test {

// Reads from `fd` until a line feed arrives or `limit` passes.
inline std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line;
}

class ProgramProcess {
 public:
  // Starts the program with `args` after "--no-browser" and the environment `env`
  // ("NAME=value" texts), and reads the page URL it prints.
  ProgramProcess(const std::vector<std::string>& args, std::vector<std::string> env) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> words{TESSORA_BINARY, "--no-browser"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    stdout_ = out[0];
    if (pid_ <= 0) return;
    first_line_ = read_line(stdout_, std::chrono::seconds(10));
    std::smatch m;
    if (std::regex_match(first_line_, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)(/[0-9a-f]{32})/\n"))) {
      port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
      token_ = m[2];
    }
  }
  ~ProgramProcess() {
    if (running()) kill(SIGKILL);
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool started() const { return port_ != 0; }
  const std::string& first_line() const { return first_line_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  int stdout_fd() const { return stdout_; }
  bool running() const { return pid_ > 0 && !exited_; }

  void kill(int signal) {
    ::kill(pid_, signal);
    wait_exit(std::chrono::seconds(10));
  }
  // The exit status (128 after a signal), or -1 when the program still runs after `limit`.
  int wait_exit(std::chrono::milliseconds limit) {
    if (exited_) return status_;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string first_line_;
  std::uint16_t port_ = 0;
  std::string token_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace tessora::test
