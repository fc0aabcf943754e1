/*
 * Runs real child processes to check how arguments and environment reach them, what is captured,
 * and how they can be ended early. The error box is tested against a script that stands in for
 * zenity; the other tests mostly run small sh commands. run_program returns only when its program
 * has ended, so ending one from outside takes a second thread.
 */
#include "platform/process.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessora::platform;

namespace {

// Puts a scripted zenity first on PATH that records its arguments, one per line.
class ScriptedZenity : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessora-zenity-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "zenity") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                                   << (dir_ / "args").string() << "\"\nexit 0\n";
    // A newly written file has no execute permission, and without it the script could not be run
    // from PATH.
    fs::permissions(dir_ / "zenity", fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    // An empty saved value also stands for a variable that was not set, so DISPLAY is removed
    // rather than set to "".
    if (old_display_.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", old_display_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string old_path_, old_display_;
};

TEST_F(ScriptedZenity, ErrorBoxPassesTextAsOneArgumentWithoutAShell) {
  // Through a shell, $(touch pwned) would run and leave a file of that name in the working folder,
  // which the last check looks for.
  const std::string text = "can't open \"$(touch pwned)\"; `x` & more";
  ::testing::internal::CaptureStderr();
  show_error_box("Tessora V2.0", text);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), text + "\n") << "also where no box can be seen";
  // Read right after the call, so show_error_box must have waited for the script to finish.
  std::ifstream in(dir_ / "args");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "--error\n--title=Tessora V2.0\n--no-markup\n--text=" + text + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(RunProgram, EnvironmentChanges) {
  setenv("TESSORA_KEPT", "kept", 1);
  setenv("TESSORA_GONE", "gone", 1);
  ProgramOptions options;
  options.environment = {{"TESSORA_NEW", "new value"}, {"TESSORA_GONE", std::nullopt}};
  // ${TESSORA_GONE-unset} prints "unset" only when the variable is absent; one that was merely
  // emptied would print nothing.
  auto r = run_program({"sh", "-c", "printf '%s|%s|%s' \"$TESSORA_KEPT\" \"$TESSORA_NEW\" \"${TESSORA_GONE-unset}\""},
                       options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->standard_output, "kept|new value|unset");
}

// A program marked to end with us is ended by its process id; one not marked runs on.
TEST(RunProgram, ProgramsEndedForExit) {
  ProgramOptions marked;
  marked.end_at_exit = true;
  auto started = std::chrono::steady_clock::now();
  std::thread dialog([&] {
    // exec turns the shell into sleep, so the process id that gets ended is the sleep itself and
    // no child of the shell is left behind.
    auto r = run_program({"sh", "-c", "exec sleep 30"}, marked);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_status, -1) << "ended by a signal";
  });
  // Gives the thread time to start the program, as the call below does not affect programs started
  // after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  end_programs_for_exit();
  dialog.join();
  // Far below the 30 seconds of the sleep, so passing means it was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Not for good: a program started later runs normally.
  auto later = run_program({"sh", "-c", "exit 4"}, marked);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->exit_status, 4);
}

TEST(RunProgram, CapturesOutputAndStatus) {
  auto r = run_program({"sh", "-c", "printf hi; exit 3"});
  // Exiting with 3 still counts as a successful run; the result is false only when the program
  // cannot be started, as in the last check.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->standard_output, "hi");
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(run_program({"/no/such/program"}));
}

}  // namespace
