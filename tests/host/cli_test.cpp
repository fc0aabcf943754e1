// Runs the program itself and checks its exit status, output and files.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessora-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // Runs the program without a display, so that no error box can appear.
  Outcome run(std::vector<std::string> args) {
    fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {TESSORA_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = {"PATH=/usr/bin:/bin", "HOME=" + dir_.string()};
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // A program that hangs is killed and reads as status -1.
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  std::vector<std::string> temp_files() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) {
      auto n = e.path().filename().string();
      if (n.rfind(".cad-", 0) == 0) names.push_back(n);
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(Cli, VersionIgnoresWhatFollows) {
  for (auto args : {std::vector<std::string>{"--version"},
                    std::vector<std::string>{"--version", "--compact", "x"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Tessora V2.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Cli, CompactNeedsExactlyTwoPaths) {
  for (auto args : {std::vector<std::string>{"--compact"},
                    std::vector<std::string>{"--compact", "a"},
                    std::vector<std::string>{"--compact", "a", "b", "c"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--compact <input.step> <new-output.step>\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Cli, CompactWritesNewFile) {
  spit(dir_ / "in.step", "ISO-10303-21;\r\nDATA;\r\n#1 = A ( 'x  y' ) ;\r\nENDSEC;\r\n");
  Outcome r = run({"--compact", (dir_ / "in.step").string(), (dir_ / "out.step").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "out.step"), "ISO-10303-21;\nDATA;\n#1=A('x  y');\nENDSEC;\n");
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(Cli, CompactFailuresLeaveNothingBehind) {
  spit(dir_ / "in.step", "#1=A('x');");
  spit(dir_ / "open.step", "#1=A('never closed);");
  spit(dir_ / "existing.step", "keep me");
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool root = ::geteuid() == 0;  // root writes into read-only folders anyway

  struct Case {
    std::string name, input, output, error_start;
  } cases[] = {
      {"missing input", "nope.step", "out1.step", "No such file or directory (os error 2)"},
      {"existing output", "in.step", "existing.step", "File exists (os error 17)"},
      {"unterminated string", "open.step", "out2.step", "Incomplete STEP token"},
      {"missing folder", "in.step", "no/such/out.step", "No such file or directory (os error 2)"},
      {"unwritable folder", "in.step", "locked/out.step", "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    if (c.name == "unwritable folder" && root) continue;
    SCOPED_TRACE(c.name);
    Outcome r = run({"--compact", (dir_ / c.input).string(), (dir_ / c.output).string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error_start + "\n");
    if (c.output != "existing.step") {
      EXPECT_FALSE(fs::exists(dir_ / c.output));
    }
    EXPECT_TRUE(temp_files().empty());
  }
  EXPECT_EQ(slurp(dir_ / "existing.step"), "keep me");
}

// A FIFO would hang the program for ever, a device would be streamed without end.
TEST_F(Cli, DocumentsThatAreNoRegularFilesAreRefused) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.step").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.step");
  for (const char* name : {"fifo.step", "zero.step"}) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    Outcome r = run({"--no-browser", (dir_ / name).string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, (dir_ / name).string() + " is not a regular file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(Cli, ServerErrorsGoToStandardErrorWithNoBrowser) {
  Outcome r = run({"--no-browser", (dir_ / "missing.step").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.out, "");
}

}  // namespace
