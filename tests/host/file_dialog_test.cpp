// The file dialogs on a scripted zenity, the picker thread, and "/api/select" over loopback.
#include "host/file_dialog.hpp"

#include <dirent.h>

#include <csignal>
#include <future>

#include "desktop/language.hpp"
#include "desktop/window.hpp"
#include "host/document_routes.hpp"
#include "host/picker.hpp"
#include "host/routes.hpp"
#include "host_test_support.hpp"
#include "scripted_zenity.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace tessora;
using namespace tessora::test;
using namespace std::chrono_literals;
using host::Json;
using tessora::testing::Client;
using tessora::testing::TestServer;
using tessora::testing::WireResponse;

namespace {

// Each letter is bracketed in both cases because the patterns are case-sensitive: *.[sS][tT][pP]
// takes both a.stp and A.STP. The part before the bar is only the label the user sees.
const std::string kOpenFilter =
    "--file-filter=STEP / SolidWorks (*.step;*.stp;*.sldprt;*.sldasm) | *.[sS][tT][eE][pP] *.[sS][tT][pP] "
    "*.[sS][lL][dD][pP][rR][tT] *.[sS][lL][dD][aA][sS][mM]";

// Compares whole argument vectors, so a changed order fails here as much as a missing option.
TEST(FileDialog, Arguments) {
  host::DialogRequest open;
  open.title = "CAD 파일 열기";
  // The window handle goes out in decimal: 0x3a00007 is 60817415. The save request below keeps the
  // default owner and so gets neither --attach nor --modal.
  open.owner = 0x3a00007;
  EXPECT_EQ(host::dialog_arguments(open),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=CAD 파일 열기", "--attach=60817415",
                                      "--modal", "--multiple", "--separator=//", kOpenFilter}));

  host::DialogRequest save;
  save.save = true;
  // A leading dash, a blank and a bar are all legal in a file name. Joined to --filename= in one
  // argument, the name cannot be taken for an option or split.
  save.initial_name = "-rf a|b_simplified.step";
  EXPECT_EQ(host::dialog_arguments(save),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                      "--file-filter=STEP (*.step;*.stp) | *.[sS][tT][eE][pP] *.[sS][tT][pP]",
                                      "--filename=-rf a|b_simplified.step"}));
  // The same request goes on with two changes: glb swaps the filter, and a name one character over
  // kMaxInitialName drops --filename while the rest of the arguments stay.
  save.glb = true;
  save.initial_name = std::string(host::kMaxInitialName + 1, 'x');
  EXPECT_EQ(host::dialog_arguments(save),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                      "--file-filter=GLB (*.glb) | *.[gG][lL][bB]"}))
      << "a name too long for the dialog is left out";
}

// Feeds exit status and raw output straight to dialog_result, so no process runs.
TEST(FileDialog, ResultsByStatus) {
  host::DialogRequest open;
  host::DialogRequest save;
  save.save = true;
  struct Case {
    const host::DialogRequest* request;
    int status;
    std::string output;
    std::vector<std::string> paths;  // or the error text
    std::string error;
  };
  // A path may hold a line feed, a bar and bytes that are not UTF-8, so none of these can mark
  // where one path ends and the next begins.
  const std::string odd = "/tmp/x/a b|c\nd \xff\xfe.step";
  // Open output is split at "//". In the first row "///b/-x.stp" is the separator followed by the
  // slash that starts the next path. Just one final line feed is removed, so a name ending in a
  // line feed keeps its own. Save output is a single path and is not split, which is why
  // "/d/x//y.step" stays whole. Status 1 is a cancel and gives an empty list; status 5 is an error
  // even with a path in the output.
  const Case cases[] = {
      {&open, 0, "/a/one.step//" + odd + "///b/-x.stp\n", {"/a/one.step", odd, "/b/-x.stp"}, ""},
      {&open, 0, "/a/ends with a line feed\n\n", {"/a/ends with a line feed\n"}, ""},
      {&open, 0, "\n", {}, ""},
      {&open, 1, "", {}, ""},
      {&open, 5, "/a.step\n", {}, "파일 대화 상자 오류 5"},
      {&open, -1, "", {}, "파일 대화 상자 오류 -1"},
      {&save, 0, "/d/x//y.step\n", {"/d/x//y.step"}, ""},
      {&save, 1, "", {}, ""},
  };
  for (const auto& c : cases) {
    auto got = host::dialog_result(*c.request, platform::ProcessOutput{c.status, c.output});
    // An error text in the row means the result must hold an error; its paths are then not looked
    // at.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.output;
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::string> paths;
    // The native bytes are compared, so no conversion can hide a changed name.
    for (const auto& p : *got) paths.push_back(p.native());
    EXPECT_EQ(paths, c.paths) << c.output;
  }
  // zenity's stand-in for a name it cannot convert is no path to open.
  auto unreadable = host::dialog_result(open, platform::ProcessOutput{0, "/a.step//(null)\n"});
  // One unreadable name fails the whole answer, although /a.step beside it could be opened; a
  // partial list would hide that a chosen file was lost.
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "파일 대화 상자가 고른 파일 이름을 넘겨주지 못했습니다. UTF-8이 아닌 이름은 고를 수 없습니다: (null)");
}

// Each change is a variable name with its new value, or nullopt to remove the variable. The locale
// rules behind the cases: LC_ALL overrides LC_CTYPE, which overrides LANG.
TEST(FileDialog, EnvironmentForUtf8Output) {
  ScriptedZenity zenity;
  using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
  zenity.save("LC_ALL", std::nullopt);
  zenity.save("LC_CTYPE", std::nullopt);
  // With both LC variables gone, LANG decides the character set; it is UTF-8 already, so nothing
  // needs to change.
  zenity.save("LANG", "ko_KR.UTF-8");
  EXPECT_EQ(host::dialog_environment(), Changes{});
  // With none of the three set, the locale falls back to C, so LC_CTYPE has to ask for UTF-8.
  zenity.save("LANG", std::nullopt);
  EXPECT_EQ(host::dialog_environment(), (Changes{{"LC_CTYPE", "C.UTF-8"}}));
  // LC_ALL=C would override the new LC_CTYPE, so it must be removed. Its value moves to LANG and
  // LC_MESSAGES, which keeps the message language as it was.
  zenity.save("LC_ALL", "C");
  EXPECT_EQ(host::dialog_environment(),
            (Changes{{"LC_CTYPE", "C.UTF-8"}, {"LC_ALL", std::nullopt}, {"LANG", "C"}, {"LC_MESSAGES", "C"}}));

  // Runs a real call with LC_ALL still at C, to show that the changes reach the child process and
  // are not just computed.
  zenity.choose(0, {"/a.step"});
  ASSERT_TRUE(host::file_dialog(false, "", false));
  std::ifstream in(zenity.dir() / "call.1/lc_ctype");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "C.UTF-8");
}

TEST(FileDialog, ShowsTheScriptedDialog) {
  ScriptedZenity zenity;
  // Combines the hard cases in one name: a dash and blank, a bar, a line feed, a byte that is not
  // UTF-8 and an upper-case extension.
  const std::string odd = "/tmp/- a|b\n\xff.SLDPRT";
  zenity.choose(1, {"/x/a.step", odd});
  auto opened = host::file_dialog(false, "ignored", false);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(opened->size(), 2u);
  EXPECT_EQ((*opened)[1].native(), odd);
  EXPECT_EQ(zenity.args(1), (std::vector<std::string>{"--file-selection", "--multiple", "--separator=//", kOpenFilter}))
      << "the fallback dialog has no title and no initial name";

  // The handle is state shared by the whole process. It becomes the dialog's owner, hence the
  // --attach=77 and --modal checked below.
  desktop::set_main_window_handle(77);
  zenity.choose(2, {"/x/-saved.step"});
  auto saved = host::file_dialog(true, "-m_simplified.step", false);
  // Put back before the first ASSERT, since a failed ASSERT leaves the test at once and later
  // tests would then inherit the handle 77.
  desktop::set_main_window_handle(0);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, host::Paths{"/x/-saved.step"});
  EXPECT_TRUE(zenity.has_arg(2, "--attach=77"));
  EXPECT_TRUE(zenity.has_arg(2, "--modal"));
  EXPECT_TRUE(zenity.has_arg(2, "--filename=-m_simplified.step"));

  // A cancel is a success with no paths, so callers can tell it from a dialog that failed.
  zenity.cancel(3);
  auto cancelled = host::file_dialog(true, "x.step", false);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());
}

TEST(FileDialog, ClearErrorsWithoutDisplayOrZenity) {
  ScriptedZenity zenity;
  zenity.save("DISPLAY", std::nullopt);
  // An empty value counts as not set, just like the missing DISPLAY.
  zenity.save("WAYLAND_DISPLAY", "");
  auto no_display = host::file_dialog(false, "", false);
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error().message(),
            "파일 대화 상자를 띄울 화면이 없습니다. DISPLAY와 WAYLAND_DISPLAY가 모두 설정되지 않았습니다.");
  EXPECT_EQ(zenity.calls(), 0) << "zenity would only answer like a cancel";

  // With a display named, the first check passes and the call gets as far as starting zenity. No X
  // server is needed at :99, because the program is never found.
  zenity.save("DISPLAY", ":99");
  zenity.save("PATH", (zenity.dir() / "data").string());  // no zenity there
  auto missing = host::file_dialog(false, "", false);
  ASSERT_FALSE(missing);
  // Only the beginning is fixed; the reason for the failed start follows it.
  EXPECT_TRUE(missing.error().message().starts_with("파일 대화 상자 프로그램(zenity)을 시작하지 못했습니다: "))
      << missing.error().message();
}

// Counts by thread name over the process, so tests compare with a count taken before they create
// their picker.
int picker_threads() { return threads_named(host::kPickerThreadName); }

// Polls every 10 ms until done() holds or the limit has passed. The condition is tested before the
// clock, so one that came true during the last sleep still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Picker, DroppingTheLastReferenceEndsTheThread) {
  ScriptedZenity zenity;
  const int before = picker_threads();
  auto picker = host::StepPicker::create();
  ASSERT_TRUE(picker);
  // Polled, because a new thread need not show up under its name the moment create returns.
  EXPECT_TRUE(wait_for([&] { return picker_threads() == before + 1; }));
  picker.reset();
  EXPECT_TRUE(wait_for([&] { return picker_threads() == before; })) << "the picker thread is still there";
}

// Stopping the picker closes the dialog it shows, drops the requests still waiting for their
// turn, and returns only once the thread has gone.
TEST(Picker, StopClosesTheOpenDialogAndEndsTheThreadAtOnce) {
  ScriptedZenity zenity;
  // Keeps the dialog open with no release to follow, so only stop() can end it.
  zenity.hold(0);
  auto rt = std::move(runtime::Runtime::build(2).value());
  const int before = picker_threads();
  auto picker = host::StepPicker::create();
  ASSERT_TRUE(picker);
  auto [shown, shown_answer] = runtime::make_oneshot<host::StepPicker::Reply>();
  auto [waiting, waiting_answer] = runtime::make_oneshot<host::StepPicker::Reply>();
  ASSERT_TRUE(picker->send(std::move(shown)));
  // Once the first dialog is open its request has had its turn, so the next one sent is sure to be
  // waiting in the queue.
  ASSERT_TRUE(zenity.wait_open(1));
  ASSERT_TRUE(picker->send(std::move(waiting)));
  picker->stop();
  // Checked once, without wait_for: the thread must already be gone when stop() returns.
  EXPECT_EQ(picker_threads(), before) << "the picker thread is still there";
  // Signal 0 delivers nothing and only asks whether the process exists. An ended child that was
  // not reaped would still count as existing, so this also covers the reaping.
  EXPECT_NE(::kill(zenity.pid(1), 0), 0) << "the dialog outlived the picker";
  EXPECT_EQ(zenity.calls(), 1) << "no dialog for the request still waiting";
  auto got_shown = run_task(*rt, shown_answer.receive());
  // Two layers: the outer result says that a reply arrived, the inner one whether the dialog gave
  // a choice. The shown request gets a reply holding an error, the waiting one gets no reply at
  // all.
  ASSERT_TRUE(got_shown);
  EXPECT_FALSE(*got_shown) << "a dialog that was ended is no choice";
  EXPECT_FALSE(run_task(*rt, waiting_answer.receive())) << "dropped unanswered: its requester falls back";
  auto [late, late_answer] = runtime::make_oneshot<host::StepPicker::Reply>();
  EXPECT_FALSE(picker->send(std::move(late)));
  picker->stop();  // again: nothing left to do
}

// A request whose requester went away before its turn shows no dialog; each other request is
// answered once, in order.
TEST(Picker, ServesRequestsInOrderAndSkipsAbandonedOnes) {
  ScriptedZenity zenity;
  auto rt = std::move(runtime::Runtime::build(2).value());
  auto picker = host::StepPicker::create();
  // The first dialog is held so that the second and third requests line up behind it.
  zenity.hold(1);
  zenity.choose(1, {"/first.step"});
  // Meant for the third request. Were the abandoned second one shown, it would use up this answer
  // and the count of 2 below would fail.
  zenity.choose(2, {"/third.step"});
  auto [first, first_answer] = runtime::make_oneshot<host::StepPicker::Reply>();
  auto [second, second_answer] = runtime::make_oneshot<host::StepPicker::Reply>();
  auto [third, third_answer] = runtime::make_oneshot<host::StepPicker::Reply>();
  ASSERT_TRUE(picker->send(std::move(first)));
  ASSERT_TRUE(zenity.wait_open(1));
  ASSERT_TRUE(picker->send(std::move(second)));
  ASSERT_TRUE(picker->send(std::move(third)));
  { auto gone = std::move(second_answer); }
  // Released only after the second receiver is gone, so the picker cannot reach that request while
  // it still has a requester.
  zenity.release(1);
  auto got_first = run_task(*rt, first_answer.receive());
  auto got_third = run_task(*rt, third_answer.receive());
  ASSERT_TRUE(got_first && *got_first);
  EXPECT_EQ(**got_first, host::Paths{"/first.step"});
  ASSERT_TRUE(got_third && *got_third);
  EXPECT_EQ(**got_third, host::Paths{"/third.step"});
  EXPECT_EQ(zenity.calls(), 2);
}

TEST(Picker, TitleFromTheStoredLanguage) {
  ScriptedZenity zenity;
  auto rt = std::move(runtime::Runtime::build(2).value());
  auto picker = host::StepPicker::create();
  // Number 0 is not tied to one call: the four picks below all cancel on it.
  zenity.cancel(0);
  // Sends one request, waits for its reply, then takes the title from the recorded arguments of
  // that call. The number passed must follow the count of dialogs so far; 8 is the length of
  // "--title=".
  auto title_of_next_pick = [&](int call) {
    auto [reply, answer] = runtime::make_oneshot<host::StepPicker::Reply>();
    EXPECT_TRUE(picker->send(std::move(reply)));
    auto got = run_task(*rt, answer.receive());
    EXPECT_TRUE(got && *got && (*got)->empty()) << "a cancel is an empty list";
    for (const auto& a : zenity.args(call)) {
      if (a.rfind("--title=", 0) == 0) return a.substr(8);
    }
    return std::string("(none)");
  };
  const fs::path stored = desktop::language_dir(host::kAppName).value() / "language.txt";
  // One picker serves all four picks, so the language has to be read anew for each dialog and not
  // once at the start.
  ASSERT_TRUE(desktop::write_language(host::kAppName, "zh"));
  EXPECT_EQ(title_of_next_pick(1), "打开 CAD 文件");
  ASSERT_TRUE(desktop::write_language(host::kAppName, "en"));
  EXPECT_EQ(title_of_next_pick(2), "Open CAD file");
  // A language without a title of its own gets the Korean one, and so does a stored file that is
  // not valid text; neither stops the dialog.
  ASSERT_TRUE(desktop::write_language(host::kAppName, "de"));
  EXPECT_EQ(title_of_next_pick(3), "CAD 파일 열기");
  // Written straight to the file, to put bytes there that are not UTF-8.
  std::ofstream(stored, std::ios::binary) << "\xff\xfe";
  EXPECT_EQ(title_of_next_pick(4), "CAD 파일 열기");
}

// Runs the route on a loopback server, with zenity scripted and the document services faked. The
// store is shared with the server, so a test can look up what a request opened.
class SelectRoute : public ::testing::Test {
 protected:
  explicit SelectRoute(bool with_picker = true, net::ServerOptions options = {}) {
    state_.documents = store_;
    if (with_picker) {
      state_.picker = host::StepPicker::create();
      server_ = std::make_unique<TestServer>(host::build_router(kToken, state_), options);
    } else {
      // Without a picker, just the select route is mounted, under the same token prefix, with a
      // null picker in its place.
      net::Router api;
      api.post("/api/select", host::select_documents(store_, nullptr));
      net::Router root;
      root.nest(kToken, std::move(api));
      server_ = std::make_unique<TestServer>(std::move(root));
    }
  }
  // Opens a new connection and blocks until the answer is there, so tests that need a dialog held
  // open call it from another thread. If no response came, the default one lets the caller's
  // checks fail without reading an empty result.
  WireResponse select() {
    Client client(server_->port(), 10s);
    auto response = client.request("POST", kToken + "/api/select");
    EXPECT_TRUE(response);
    return response ? *response : WireResponse{};
  }

  ScriptedZenity zenity_;  // before the server: the picker thread reads its environment
  TempDir dir_;
  std::shared_ptr<FakeServices> fake_ = std::make_shared<FakeServices>();
  std::shared_ptr<host::DocumentStore> store_ = std::make_shared<host::DocumentStore>(fake_);
  host::ServerState state_;
  // Declared last and so destroyed first, while the store, the picker and the scripted environment
  // it uses still exist.
  std::unique_ptr<TestServer> server_;
};

TEST_F(SelectRoute, OpensTheChosenFilesInOrder) {
  const auto a = dir_.write("a.step", "A"), txt = dir_.write("a.txt", "T"), b = dir_.write("B.SLDPRT", "B");
  // The text file is refused in its own place in the list and takes no document id, so the files
  // around it get 1 and 2.
  zenity_.choose(1, {a.string(), txt.string(), b.string()});
  auto r = select();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto records = Json::parse(r.body);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["documentId"], 1);
  EXPECT_EQ(records[0]["sourcePath"], a.string());
  EXPECT_EQ(records[1].dump(), R"({"fileName":"a.txt","error":"STEP, STP, SLDPRT 또는 SLDASM 파일을 선택하세요."})");
  EXPECT_EQ(records[2]["documentId"], 2);
  EXPECT_EQ(records[2]["solidWorks"], true);
  EXPECT_TRUE(zenity_.has_arg(1, "--title=CAD 파일 열기"));
  EXPECT_TRUE(zenity_.has_arg(1, "--multiple"));

  zenity_.cancel(2);
  // A cancel is answered with an empty list, unlike the failures tested further down.
  EXPECT_EQ(select().body, "[]");
}

TEST_F(SelectRoute, NamesArriveExactly) {
  std::vector<std::string> names = {"with blanks .step", "pipe|name.stp", "line\nfeed.step", "bad\xff\xfe.step",
                                    "-leading.step"};
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(dir_.write(n, "x").string());
  zenity_.choose(1, paths);
  auto r = select();
  ASSERT_EQ(r.status, 200) << r.body;
  auto records = Json::parse(r.body);
  ASSERT_EQ(records.size(), names.size()) << r.body;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // JSON cannot carry names that are not UTF-8, so the exact bytes are checked on the stored
    // document, found by its id.
    auto document = run_task(server_->runtime(), store_->get(records[i]["documentId"].get<std::uint64_t>()));
    ASSERT_TRUE(document) << records[i].dump();
    EXPECT_EQ((*document)->path().native(), paths[i]);
  }
  // Each of the two bad bytes turns into one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(records[3]["fileName"], "bad\xEF\xBF\xBD\xEF\xBF\xBD.step") << "shown with U+FFFD, opened by its bytes";
}

TEST_F(SelectRoute, DialogFailuresAreClearErrorsNeverAnEmptyList) {
  zenity_.answer(1, "", 5);
  auto failed = select();
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, "파일 대화 상자 오류 5");

  // The same picker serves all three requests, so a failed dialog must not end its thread.
  zenity_.save("DISPLAY", std::nullopt);
  zenity_.save("WAYLAND_DISPLAY", std::nullopt);
  auto no_display = select();
  EXPECT_EQ(no_display.status, 400);
  EXPECT_TRUE(no_display.body.starts_with("파일 대화 상자를 띄울 화면이 없습니다.")) << no_display.body;

  zenity_.save("DISPLAY", ":99");
  zenity_.save("PATH", dir_.path().string());
  auto no_zenity = select();
  EXPECT_EQ(no_zenity.status, 400);
  EXPECT_NE(no_zenity.body.find("zenity"), std::string::npos) << no_zenity.body;
}

// A second select waits for its turn at the picker while the first dialog is open.
TEST_F(SelectRoute, OneDialogAtATime) {
  const auto a = dir_.write("a.step", "A"), b = dir_.write("b.step", "B");
  zenity_.hold(1);
  zenity_.choose(1, {a.string()});
  zenity_.choose(2, {b.string()});
  auto first = std::async(std::launch::async, [&] { return select(); });
  // The second request starts only now, which fixes the order of the two.
  ASSERT_TRUE(zenity_.wait_open(1));
  auto second = std::async(std::launch::async, [&] { return select(); });
  // Gives the second request time to reach the picker; otherwise the count could be 1 simply
  // because nothing had arrived yet.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(zenity_.calls(), 1) << "the second dialog must wait for the first";
  // Only call 1 was held, so the second dialog answers by itself once its turn comes.
  zenity_.release(1);
  EXPECT_EQ(Json::parse(first.get().body)[0]["fileName"], "a.step");
  EXPECT_EQ(Json::parse(second.get().body)[0]["fileName"], "b.step");
}

// A requester that closes its connection while it waits for its turn gets no dialog.
TEST_F(SelectRoute, ARequesterThatLeftBeforeItsTurnGetsNoDialog) {
  const auto a = dir_.write("a.step", "A"), c = dir_.write("c.step", "C");
  zenity_.hold(1);
  zenity_.choose(1, {a.string()});
  zenity_.choose(2, {c.string()});
  auto first = std::async(std::launch::async, [&] { return select(); });
  ASSERT_TRUE(zenity_.wait_open(1));
  {
    Client leaving(server_->port());
    // Sends the request without reading an answer; the client is destroyed at the end of this
    // block, which closes the connection.
    ASSERT_TRUE(leaving.send("POST " + kToken + "/api/select HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                             "content-length: 0\r\n\r\n"));
    std::this_thread::sleep_for(200ms);  // queued behind the open dialog
  }
  std::this_thread::sleep_for(300ms);  // the server sees the close
  zenity_.release(1);
  EXPECT_EQ(Json::parse(first.get().body)[0]["fileName"], "a.step");
  // Needs a fresh select: had the abandoned request been shown, it would have taken c.step as call
  // 2.
  auto third = select();
  EXPECT_EQ(Json::parse(third.body)[0]["fileName"], "c.step") << "the second call is the third select's";
  EXPECT_EQ(zenity_.calls(), 2);
}

// The server's deadlines cover socket reads and writes, not the user at the dialog.
class SelectWithShortTimeouts : public SelectRoute {
 protected:
  SelectWithShortTimeouts() : SelectRoute(true, short_timeouts()) {}
};

TEST_F(SelectWithShortTimeouts, ADialogOpenLongerThanTheTimeoutsIsStillAnswered) {
  const auto a = dir_.write("a.step", "A");
  zenity_.hold(1);
  zenity_.choose(1, {a.string()});
  auto answer = std::async(std::launch::async, [&] { return select(); });
  ASSERT_TRUE(zenity_.wait_open(1));
  // Must stay longer than the limits in short_timeouts(), or the test no longer shows anything.
  std::this_thread::sleep_for(700ms);
  zenity_.release(1);
  auto r = answer.get();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)[0]["fileName"], "a.step");
}

class SelectWithoutPicker : public SelectRoute {
 protected:
  SelectWithoutPicker() : SelectRoute(false) {}
};

TEST_F(SelectWithoutPicker, FallsBackToADialogOfItsOwn) {
  const auto a = dir_.write("a.stp", "A");
  zenity_.choose(1, {a.string()});
  auto r = select();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)[0]["fileName"], "a.stp");
  // rfind with position 0 returns 0 only when the argument starts with --title=.
  for (const auto& arg : zenity_.args(1)) EXPECT_NE(arg.rfind("--title=", 0), 0u) << "the fallback is untitled";
}

}  // namespace
