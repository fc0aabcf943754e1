#include "platform/process.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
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
    fs::permissions(dir_ / "zenity", fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    if (old_display_.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", old_display_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string old_path_, old_display_;
};

TEST_F(ScriptedZenity, ErrorBoxPassesTextAsOneArgumentWithoutAShell) {
  const std::string text = "can't open \"$(touch pwned)\"; `x` & more";
  show_error_box("Tessora V2.0", text);
  std::ifstream in(dir_ / "args");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "--error\n--title=Tessora V2.0\n--no-markup\n--text=" + text + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(RunProgram, CapturesOutputAndStatus) {
  auto r = run_program({"sh", "-c", "printf hi; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->standard_output, "hi");
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(run_program({"/no/such/program"}));
}

}  // namespace
