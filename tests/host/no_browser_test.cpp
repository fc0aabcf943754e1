// `tessora --no-browser` as a process: prints the page URL, serves under its token, and
// exits by itself once the page has said it is closing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/http_client.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads from `fd` until a line feed arrives or `limit` passes.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = Clock::now() + limit;
  while (line.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line;
}

// The exit status, or -1 when the process is still running after `limit`.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

TEST(NoBrowser, PrintsTheUrlServesUnderTheTokenAndStopsAfterClose) {
  fs::path home = fs::temp_directory_path() / ("tessora-nobrowser-" + std::to_string(::getpid()));
  fs::create_directories(home);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string bin = TESSORA_BINARY, flag = "--no-browser";
  char* argv[] = {bin.data(), flag.data(), nullptr};
  std::string path_env = "PATH=/usr/bin:/bin", home_env = "HOME=" + home.string();
  char* envp[] = {path_env.data(), home_env.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);

  std::string line = read_line(out[0], 5s);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)(/[0-9a-f]{32})/\n")))
      << "first line is not the page URL";
  auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  std::string token = m[2];

  tessora::testing::Client c(port);
  auto right = c.request("GET", token + "/api/language");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
  EXPECT_EQ(right->body, "\"ko\"");
  std::string wrong_token = token;
  wrong_token[1] = wrong_token[1] == '0' ? '1' : '0';
  auto wrong = c.request("GET", wrong_token + "/api/language");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 404);
  EXPECT_EQ(wrong->body, "");

  auto closed = c.request("POST", token + "/api/close");
  auto closed_at = Clock::now();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 200);
  c.close();
  int status = wait_exit(pid, 5s);
  auto took = Clock::now() - closed_at;
  if (status == -1) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(status, 0);
  EXPECT_GT(took, 2s);
  EXPECT_LT(took, 3500ms);

  std::string rest = read_line(out[0], 100ms);
  EXPECT_EQ(rest, "") << "nothing but the URL on standard output";
  ::close(out[0]);
  fs::remove_all(home);
}

}  // namespace
