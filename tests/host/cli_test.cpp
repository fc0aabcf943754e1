// Runs the program itself and checks its exit status, output and files.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the built program as a child process in a fresh folder for each test and compares its exit
// status, both output streams and the files it leaves. The fixture's run() does the whole round:
// it starts the program with a small environment of its own, waits with a time limit, and returns
// what was written. Tests prepare input files and folder permissions first, and the clean-up
// afterwards restores the owner's rights on the test folder so that it can be removed.
extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  // Stays -1 for a program that a signal ended, which no real exit status (0 to 255) can equal.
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
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("tessora-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // Runs the program without a display, so that no error box can appear; with `as_user`, as
  // that user (the test must run as root then).
  Outcome run(std::vector<std::string> args, std::optional<uid_t> as_user = std::nullopt) {
    // Files instead of pipes: the program can write as much as it likes while the parent does
    // nothing but poll for its end.
    fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    std::vector<std::string> all = {TESSORA_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    // The argument and environment arrays are complete before the fork, because the child may not
    // allocate memory.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // This replaces the inherited environment, so DISPLAY and WAYLAND_DISPLAY are absent, and HOME
    // points into the test folder.
    std::vector<std::string> env_store = {"PATH=/usr/bin:/bin", "HOME=" + dir_.string()};
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {  // only async-signal-safe calls until execve
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      // The user id goes last: once it has changed, the process has lost the right to change its
      // groups. Status 126 tells the caller that the switch failed, 127 below that the program
      // could not be started.
      if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(*as_user) != 0 || ::setuid(*as_user) != 0)) _exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    EXPECT_GT(pid, 0);
    // A program that hangs is killed and reads as status -1.
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With WNOHANG the call returns 0 while the child still runs, so the loop can look at the
    // clock between polls.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(pid, SIGKILL);
        // Reaps the killed child; its status then shows a signal and not an exit, which gives -1
        // below.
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

  // Looks for names starting with ".cad-" directly in the test folder; subfolders are not
  // searched.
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
  // The second list holds a --compact that would fail by itself with one path, which shows that
  // --version wins.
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
  // The two blanks inside the string survive, while blanks and CRLF outside it go and a line feed
  // follows each semicolon.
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
  // Without the write right no file can be created in the folder, yet the test can still look into
  // it for leftovers.
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool root = ::geteuid() == 0;  // root writes into read-only folders anyway

  struct Case {
    // The last field is compared with the whole of standard error, less its line feed.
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
    // This output was there before the run, so its contents are checked after the loop instead.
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
  // The link itself looks like a STEP file; what it points to decides, and the message names the
  // link's path.
  fs::create_symlink("/dev/zero", dir_ / "zero.step");
  for (const char* name : {"fifo.step", "zero.step"}) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    Outcome r = run({"--no-browser", (dir_ / name).string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "일반 파일이 아닙니다: " + (dir_ / name).string() + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// A folder that its user may write into and search but not read: the output is renamed into
// place, after which only the folder's flush fails. The command did its work: a warning, no
// failure (a retry would fail with "File exists").
TEST_F(Cli, CompactIntoAFolderThatCannotBeReadWarnsButSucceeds) {
  // Serves as both user and group id in run().
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  spit(dir_ / "in.step", "#1 = A ( 'x' ) ;");
  // The other user must be able to read the input, whatever the umask made of its mode.
  fs::permissions(dir_ / "in.step", fs::perms::all, fs::perm_options::add);
  fs::create_directories(dir_ / "drop");
  // Started by root, the program runs as another user and falls under the "others" bits; otherwise
  // it runs as the folder's owner.
  fs::permissions(dir_ / "drop", root ? fs::perms::others_write | fs::perms::others_exec
                                      : fs::perms::owner_write | fs::perms::owner_exec);
  // Search permission on the parent folder is needed to reach the paths inside it.
  fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);
  Outcome r = root ? run({"--compact", (dir_ / "in.step").string(), (dir_ / "drop/out.step").string()}, kNobody)
                   : run({"--compact", (dir_ / "in.step").string(), (dir_ / "drop/out.step").string()});
  // 126 comes from run() when the child could not change its user, so the program never started.
  if (r.status == 126) GTEST_SKIP() << "cannot run the program as an unprivileged user";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Permission denied (os error 13)"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Besides the check below, the clean-up needs this, since it has to list the folder to empty it.
  fs::permissions(dir_ / "drop", fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(slurp(dir_ / "drop/out.step"), "#1=A('x');\n");
}

TEST_F(Cli, ServerErrorsGoToStandardErrorWithNoBrowser) {
  Outcome r = run({"--no-browser", (dir_ / "missing.step").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.out, "");
}

}  // namespace
