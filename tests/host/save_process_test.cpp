// The program as a process while it saves or shows a dialog: killed in the middle of a save it
// leaves the old target whole, and a dialog still open when it stops ends with it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "host_test_support.hpp"
#include "program_process.hpp"
#include "scripted_zenity.hpp"
#include "support/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessora::test::ProgramProcess;
using tessora::test::ScriptedZenity;
using tessora::test::TempDir;

// Files in `dir` whose names start with ".cad-" and end with ".tmp".
std::vector<fs::path> temporary_files(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 tests the prefix only, and the length check keeps `size() - 4` from
    // wrapping. ".cad-1.tmp" is found; "target.step" is not.
    if (name.rfind(".cad-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") found.push_back(e.path());
  }
  return found;
}

TEST(SaveProcess, KilledInTheMiddleOfALargeSaveTheTargetKeepsItsOldBytes) {
  ScriptedZenity zenity;
  TempDir dir;
  const fs::path model = dir.write("model.step", "ISO-10303-21;");
  const fs::path target = dir.write("target.step", "old target bytes");
  // Scripted before the program starts, so the first dialog answers the save with the existing
  // target.
  zenity.choose(1, {target.string()});
  ProgramProcess program({model.string()}, ScriptedZenity::environment());
  ASSERT_TRUE(program.started()) << program.first_line();

  // A 200 MB body of which only part is ever sent.
  const std::uint64_t announced = 200ull << 20;
  tessora::testing::Client client(program.port(), 10s);
  // Written by hand because the announced length must exceed what is sent.
  ASSERT_TRUE(client.send("POST " + program.token() + "/api/documents/1/save/step HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                          "content-length: " + std::to_string(announced) + "\r\n\r\n"));
  std::string block;
  while (block.size() < (1u << 20)) block += "#12345=CARTESIAN_POINT('',(1.,2.,3.));\r\n";
  std::uint64_t sent = 0;
  bool writing = false;
  // Stops at about half of the 209,715,200 announced bytes at the latest, so the body is never
  // complete and the save cannot finish before the kill.
  while (sent < announced / 2 && !writing) {
    ASSERT_TRUE(client.send(block));
    sent += block.size();
    auto temps = temporary_files(dir.path());
    // More than 4 MiB in the temporary file shows that the save is well under way.
    writing = !temps.empty() && fs::file_size(temps.front()) > (4u << 20);
  }
  ASSERT_TRUE(writing) << "the save never started writing its temporary file";
  // SIGKILL leaves the program no chance to clean up, which is why one temporary file may remain.
  // The call also waits for the exit, so the target is read after the process has ended.
  program.kill(SIGKILL);

  EXPECT_EQ(tessora::test::slurp(target), "old target bytes");
  EXPECT_LE(temporary_files(dir.path()).size(), 1u) << "at most the one temporary file";
}

TEST(SaveProcess, ADialogStillOpenEndsWithTheProgram) {
  ScriptedZenity zenity;
  zenity.hold(1);
  ProgramProcess program({}, ScriptedZenity::environment());
  ASSERT_TRUE(program.started()) << program.first_line();
  // The request is answered only when its dialog ends, so it needs a thread of its own while the
  // test closes the page.
  auto select = std::async(std::launch::async, [&] {
    tessora::testing::Client client(program.port(), 20s);
    return client.request("POST", program.token() + "/api/select");
  });
  ASSERT_TRUE(zenity.wait_open(1));
  const int dialog = zenity.pid(1);
  ASSERT_GT(dialog, 0);

  tessora::testing::Client closing(program.port());
  ASSERT_TRUE(closing.request("POST", program.token() + "/api/close"));
  // Ten seconds leave room for the 2 s close grace but not for the 180 s of silence, so the exit
  // must come from the close.
  EXPECT_EQ(program.wait_exit(10s), 0) << "the open dialog kept the program running";
  // Signal 0 delivers nothing and only asks whether the process exists; a result other than 0
  // means the dialog is gone.
  EXPECT_NE(::kill(dialog, 0), 0) << "the dialog outlived the program";
  auto answer = select.get();
  // The connection may end before an answer is written, so a missing answer is accepted too.
  if (answer) { EXPECT_EQ(answer->status, 400) << "a dialog that was ended is no choice"; }
}

}  // namespace
