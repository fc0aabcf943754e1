// `tessora --no-browser` as a process: prints the page URL, serves under its token, and
// exits by itself once the page has said it is closing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "program_process.hpp"
#include "support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tessora::test::ProgramProcess;
using tessora::test::read_line;

TEST(NoBrowser, PrintsTheUrlServesUnderTheTokenAndStopsAfterClose) {
  fs::path home = fs::temp_directory_path() / ("tessora-nobrowser-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ProgramProcess program({}, {"PATH=/usr/bin:/bin", "HOME=" + home.string()});
  ASSERT_TRUE(program.started()) << "first line is not the page URL: " << program.first_line();
  const auto port = program.port();
  const std::string token = program.token();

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
  int status = program.wait_exit(15s);
  auto took = Clock::now() - closed_at;
  EXPECT_EQ(status, 0);
  // The watchdog stops the server within a tick after the 2 s grace; the upper bound leaves room
  // for a slow exit (sanitizers, a loaded machine) and still tells the grace from the 180 s of
  // silence it would otherwise wait for.
  EXPECT_GT(took, 2s);
  EXPECT_LT(took, 10s);

  std::string rest = read_line(program.stdout_fd(), 100ms);
  EXPECT_EQ(rest, "") << "nothing but the URL on standard output";
  fs::remove_all(home);
}

}  // namespace
