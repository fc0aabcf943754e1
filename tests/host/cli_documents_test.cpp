// The program opens the documents named on its command line before it serves.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_test_support.hpp"
#include "support/http_client.hpp"

// Starts the real program with STEP files as arguments and watches it from outside: the first line
// on its output gives the address, and HTTP requests to that address show which documents it
// opened and in what order. The helper owns the child process and the read ends of two pipes, so a
// test reads the output first and then asks for the exit status. A child that still runs at the
// end of a test is killed by the destructor.
extern char** environ;

namespace {

using tessora::test::TempDir;

// The program started with `args`, its standard output and error on pipes.
struct Program {
  pid_t pid = -1;
  int out = -1, err = -1;

  explicit Program(std::vector<std::string> args) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of the child; the dup2 actions below make 1 and 2
    // without that flag.
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    // The program's name must go in before the pointers are taken, as an insertion may move the
    // strings.
    args.insert(args.begin(), TESSORA_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, TESSORA_BINARY, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent's write ends are closed by now; otherwise read_all() would never see end of file.
    out = out_pipe[0];
    err = err_pipe[0];
  }
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(out);
    ::close(err);
  }
  // Reads byte by byte, so that nothing after the line feed is taken from the pipe.
  std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  std::string read_all(int fd) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child is reaped and its pid may be reused, so the destructor must not signal it.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(CommandLineDocuments, OpenInOrderAndAreListed) {
  TempDir dir;
  const auto a = dir.write("a.step", "ISO-10303-21;");
  const auto b = dir.write("b.stp", "ISO-10303-21;");
  Program program({"--no-browser", a.string(), b.string()});
  const std::string url = program.read_line(program.out);
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  const auto port_end = url.find('/', 17);
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17, port_end - 17)));
  const std::string base = url.substr(port_end);  // "/<token>/"

  tessora::testing::Client client(port);
  auto listed = client.request("GET", base + "api/initial");
  ASSERT_TRUE(listed);
  auto records = nlohmann::json::parse(listed->body);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["documentId"], 1);
  EXPECT_EQ(records[0]["fileName"], "a.step");
  EXPECT_EQ(records[1]["documentId"], 2);
  EXPECT_EQ(records[1]["fileName"], "b.stp");
  auto source = client.request("GET", base + "api/documents/2/source");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->body, "ISO-10303-21;");
}

TEST(CommandLineDocuments, AFileThatCannotBeOpenedEndsStartUp) {
  TempDir dir;
  const auto a = dir.write("a.step", "x");
  for (const auto& [second, message] : std::vector<std::pair<std::string, std::string>>{
           {(dir.path() / "missing.stp").string(), "No such file or directory (os error 2)"},
           {(dir.path() / "notes.txt").string(), "STEP, STP, SLDPRT 또는 SLDASM 파일을 선택하세요."}}) {
    Program program({a.string(), "--no-browser", second});
    EXPECT_EQ(program.read_all(program.out), "") << "no URL: nothing was served";
    EXPECT_EQ(program.read_all(program.err), message + "\n");
    EXPECT_EQ(program.wait(), 1);
  }
}

}  // namespace
