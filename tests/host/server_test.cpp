// Server start-up: the URL token, the server task of window mode and its 2-second wait, and
// window mode run against fake windows.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "host/cli.hpp"
#include "host/picker.hpp"
#include "host/server.hpp"
#include "net/server.hpp"
#include "runtime/runtime.hpp"
#include "scripted_zenity.hpp"
#include "support/http_client.hpp"

namespace tessora::host {
namespace {

using namespace std::chrono_literals;
using testing::Client;

// Byte 0 is the lowest, so the digits run from the last byte to the first: 1 to 16 gives 10, 0f
// and so on down to 01. Leading zeros are kept, as a single ab shows, so the token always has 32
// digits after its slash.
TEST(UrlToken, IsTheBytesAsOneLittleEndianNumberInHex) {
  std::array<std::uint8_t, 16> counting{};
  for (int i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(format_url_token(counting), "/100f0e0d0c0b0a090807060504030201");
  std::array<std::uint8_t, 16> low{0xab};
  EXPECT_EQ(format_url_token(low), "/000000000000000000000000000000ab");

  auto a = make_url_token(), b = make_url_token();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("/[0-9a-f]{32}")));
  EXPECT_NE(*a, *b);
}

TEST(PageUrl, IsAddressTokenAndSlash) {
  asio::ip::tcp::endpoint bound(asio::ip::make_address("127.0.0.1"), 51234);
  EXPECT_EQ(page_url(bound, "/00ff"), "http://127.0.0.1:51234/00ff/");
}

// Each test has a runtime of its own and may end it early with rt.reset() to check what is left
// afterwards.
struct RuntimeFixture : ::testing::Test {
  std::unique_ptr<runtime::Runtime> rt = std::move(runtime::Runtime::build(2).value());
};

using ServerTaskTest = RuntimeFixture;

asio::awaitable<Status> fail_after(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  co_return Error::msg("listener broke");
}

asio::awaitable<Status> throw_now() {
  // Suspending once makes the exception come from a coroutine resumed by the executor, not from
  // its first step.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("server task blew up");
}

// Ends by itself only after an hour. The Flag lives in the coroutine's frame, so its destructor
// reports the end however the frame goes, by an exception from the timer or by being destroyed.
asio::awaitable<Status> run_forever(std::shared_ptr<std::atomic<bool>> ended) {
  struct Flag {
    std::shared_ptr<std::atomic<bool>> f;
    ~Flag() { *f = true; }
  } flag{ended};
  asio::steady_timer t(co_await asio::this_coro::executor, 1h);
  co_await t.async_wait(asio::use_awaitable);
  co_return Status();
}

// finish() gives the task's error, or nothing when there is none to report. An exception that
// leaves the task becomes an error of kind Other with the text of what().
TEST_F(ServerTaskTest, ErrorsWithinTheWaitAreTheResult) {
  ServerTask failing(rt->executor(), fail_after(20ms));
  auto error = rt->block_on(failing.finish(2s));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "listener broke");

  ServerTask throwing(rt->executor(), throw_now());
  auto failure = rt->block_on(throwing.finish(2s));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), ErrorKind::Other);
  EXPECT_EQ(failure->message(), "server task blew up");
}

TEST_F(ServerTaskTest, TaskStillRunningAfterTheWaitIsCancelled) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  ServerTask endless(rt->executor(), run_forever(ended));
  auto start = std::chrono::steady_clock::now();
  auto error = rt->block_on(endless.finish(200ms));
  EXPECT_FALSE(error);
  // The wait must be used up in full before the task is cancelled, and running past it is not an
  // error.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  // The cancelled coroutine unwinds on another thread, perhaps after finish() has returned, so the
  // flag is polled for about a second.
  for (int i = 0; i < 200 && !*ended; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(*ended);
}

// Window mode gives the server 2 seconds after the window closed; a handler's blocking job can
// outlast that, and its result goes into the event loop of its connection.
TEST_F(ServerTaskTest, CancelledServerLeavesItsLoopsUntilAHandlersJobHasDelivered) {
  // The flags are shared because the job outlives the wait. It sleeps for 1500 ms and the server
  // gets 300 ms, so about 1.2 seconds of the job remain when the server is cancelled.
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  net::Router router;
  router.get("/job", [started, finished](net::Request&) -> net::Task {
    auto job = [started, finished] {
      *started = true;
      std::this_thread::sleep_for(1500ms);
      *finished = true;
    };
    co_await runtime::spawn_blocking(std::move(job));
    co_return net::Response::text(net::http::status::ok, "done");
  });
  auto listener = net::bind_loopback(rt->executor());
  ASSERT_TRUE(listener);
  // Read now, as the listener is moved into the server task below.
  const auto port = listener->local_endpoint().port();
  net::ServerOptions options;
  options.loops = std::make_shared<net::EventLoops>(1);
  // The options, and the owning pointer with them, move into the server task. The weak pointer
  // shows whether the loops are gone without keeping them alive.
  std::weak_ptr<net::EventLoops> loops = options.loops;
  {
    auto [sender, receiver] = shutdown_channel(rt->executor());
    ServerTask server(rt->executor(), serve_task(std::move(*listener), std::make_shared<const net::Router>(std::move(router)),
                                                 std::move(receiver), std::move(options)));
    Client c(port);
    ASSERT_TRUE(c.send(testing::make_request("GET", "/job")));
    // The job must be running before the shutdown is sent, or there would be nothing to outlast
    // the wait.
    for (int i = 0; i < 400 && !*started; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(*started);
    sender.send();
    EXPECT_FALSE(rt->block_on(server.finish(300ms)));
  }
  // The cancelled task drops the loops on a worker thread; the runtime's end joins it.
  rt.reset();
  // Both must hold once the runtime is gone: the loops were released, and not before the job had
  // ended.
  EXPECT_TRUE(loops.expired());
  EXPECT_TRUE(*finished) << "the loops went away while the job could still deliver into them";
}

// A window that records how it was made and runs `body` as its message loop.
struct FakeWindow : desktop::DesktopWindow {
  // Returning from body closes the window, and its Status is the result of the message loop.
  std::function<Status()> body;
  Status run() override { return body(); }
};

// Copies of the arguments of create_window, kept for the checks after the server has ended.
struct Made {
  desktop::WindowOptions options;
  desktop::WindowContent content;
  bool zoom = false;
};

std::pair<std::uint16_t, std::string> port_and_token(const std::string& url) {
  std::smatch m;
  EXPECT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/[0-9a-f]{32})/)"))) << "bad URL";
  return {static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
}

using WindowMode = RuntimeFixture;

TEST_F(WindowMode, WindowCreationErrorIsTheResultAfterTheServerStopped) {
  ServerSetup setup;
  setup.create_window = [](const auto&, const auto&, bool) -> Result<std::unique_ptr<desktop::DesktopWindow>> {
    return Error::msg("no window here");
  };
  auto result = rt->block_on(run_server_with(*rt, {}, setup));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no window here");
}

TEST_F(WindowMode, ServesUntilTheWindowClosesAndCancelsAnOpenStream) {
  Made made;
  std::unique_ptr<Client> stream;
  int language_status = 0, after_close_status = 0;
  ServerSetup setup;
  // The tick and the grace time are far shorter than the 300 ms sleep in the window, so a close
  // beacon that did count would have stopped the server before the second language request.
  setup.timings.tick = 20ms;
  setup.timings.close_grace = 50ms;
  setup.server_wait = 300ms;
  setup.create_window = [&](const desktop::WindowOptions& o, const desktop::WindowContent& c,
                            bool zoom) -> Result<std::unique_ptr<desktop::DesktopWindow>> {
    made = {o, c, zoom};
    auto window = std::make_unique<FakeWindow>();
    // The body runs after create_window has returned, so it reads the copy in made; the parameters
    // o and c are gone by then.
    window->body = [&]() -> Status {
      auto [port, token] = port_and_token(made.content.text);
      // The client belongs to the test and not to the body, so its stream is still open when the
      // window closes.
      stream = std::make_unique<Client>(port);
      stream->send(testing::make_request("GET", token + "/api/session"));
      Client c(port);
      language_status = c.request("GET", token + "/api/language")->status;
      // In window mode a close beacon does not stop the server.
      c.request("POST", token + "/api/close");
      std::this_thread::sleep_for(300ms);
      after_close_status = c.request("GET", token + "/api/language")->status;
      return Error::msg("window loop failed");
    };
    return std::unique_ptr<desktop::DesktopWindow>(std::move(window));
  };
  auto start = std::chrono::steady_clock::now();
  auto result = rt->block_on(run_server_with(*rt, {}, setup));
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(made.options.app_name, "Tessora");
  EXPECT_EQ(made.options.title, "Tessora V2.0");
  EXPECT_EQ(std::tie(made.options.width, made.options.height, made.options.min_width, made.options.min_height),
            std::make_tuple(1340, 820, 760, 460));
  EXPECT_EQ(made.content.kind, desktop::WindowContent::Kind::Url);
  EXPECT_TRUE(made.zoom);
  EXPECT_EQ(language_status, 200);
  EXPECT_EQ(after_close_status, 200);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "window loop failed");
  // The parts are the sleep in the window, the server's wait and one second of slack.
  EXPECT_LT(took, 300ms + 300ms + 1s) << "the open stream must not hold the program beyond the wait";
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->drain_until_closed());
}

TEST_F(WindowMode, DocumentsOpenBeforeAnythingIsServedAndTheFirstFailureEndsStartUp) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tessora-startup-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"a.step", "b.stp"}) std::ofstream(dir / name) << "ISO-10303-21;\nEND-ISO-10303-21;\n";
  int windows = 0;
  ServerSetup setup;
  setup.server_wait = 300ms;
  // Refusing the window ends a start-up quickly, and the message proves that it came this far. The
  // counter tells whether a later run reached this point at all.
  setup.create_window = [&](const auto&, const auto&, bool) -> Result<std::unique_ptr<desktop::DesktopWindow>> {
    ++windows;
    return Error::msg("no window here");
  };
  auto opened = rt->block_on(run_server_with(*rt, {(dir / "a.step").string(), (dir / "b.stp").string()}, setup));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "no window here");
  EXPECT_EQ(windows, 1);

  auto missing = rt->block_on(run_server_with(*rt, {(dir / "a.step").string(), (dir / "missing.step").string()}, setup));
  ASSERT_FALSE(missing);
  // A different message means the error came from the missing document. The first document exists,
  // so one that opens does not rescue the start-up.
  EXPECT_NE(missing.error().message(), "no window here");
  EXPECT_EQ(windows, 1) << "nothing after the documents may happen";
  fs::remove_all(dir);
}

// Selects still waiting for the picker when the window closes: one shows its dialog, the other
// waits for its turn and may get a dialog after the window's dialogs were closed. The server's
// end closes that one too and ends the picker thread before the event loops and the runtime
// go. Repeated, as the end races with the dialogs.
TEST(WindowModeEnd, PendingSelectsLeaveNoDialogAndNoPickerThreadBehind) {
  test::ScriptedZenity zenity;
  // Counted before the first round, so each round compares with the threads that were already
  // there.
  const int pickers = test::threads_named(kPickerThreadName);
  for (int round = 0; round < 4; ++round) {
    // Call numbers run on through the rounds. If a round's second dialog never started, its number
    // becomes the first of the next round.
    const int first = zenity.calls() + 1;
    zenity.hold(first);
    zenity.hold(first + 1);
    // Should a dialog stay open all the same, the round fails instead of hanging.
    std::promise<void> round_over;
    // Waits for the end of the round and removes the holds only after 30 seconds. The future from
    // std::async waits for this thread when destroyed, so round_over has to be set or each round
    // would last that long.
    auto unstick = std::async(std::launch::async, [&zenity, first, over = round_over.get_future()] {
      if (over.wait_for(30s) == std::future_status::ready) return;
      zenity.release(first);
      zenity.release(first + 1);
    });
    std::vector<std::future<int>> selects;
    ServerSetup setup;
    setup.server_wait = 200ms;
    setup.create_window = [&](const auto&, const desktop::WindowContent& content,
                              bool) -> Result<std::unique_ptr<desktop::DesktopWindow>> {
      auto window = std::make_unique<FakeWindow>();
      // The URL is copied because the body runs after create_window has returned. A select without
      // an answer counts as 0, which is no 200 either.
      window->body = [&, url = content.text]() -> Status {
        auto select = [address = port_and_token(url)] {
          Client client(address.first, 10s);
          auto answer = client.request("POST", address.second + "/api/select");
          return answer ? answer->status : 0;
        };
        selects.push_back(std::async(std::launch::async, select));
        // The first dialog must be open before the second select starts, so that the second one
        // has to queue behind it.
        EXPECT_TRUE(zenity.wait_open(first));
        selects.push_back(std::async(std::launch::async, select));
        std::this_thread::sleep_for(100ms);  // the second select reaches the picker's queue
        // Success closes the window while both selects are unanswered.
        return {};
      };
      return std::unique_ptr<desktop::DesktopWindow>(std::move(window));
    };
    const auto start = std::chrono::steady_clock::now();
    auto rt = std::move(runtime::Runtime::build(2).value());
    EXPECT_TRUE(rt->block_on(run_server_with(*rt, {}, setup)));
    EXPECT_EQ(test::threads_named(kPickerThreadName), pickers) << "the picker thread outlived the server";
    rt.reset();
    round_over.set_value();
    // Well below the unsticking above, yet wide: under the address sanitizer on a loaded machine a
    // round that ended its dialogs at once took 4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    for (auto& answered : selects) EXPECT_NE(answered.get(), 200) << "a dialog that was ended is no choice";
    EXPECT_LE(zenity.calls(), first + 1) << "a dialog beside the picker's";
    for (int call = first; call <= zenity.calls(); ++call) {
      // A pid of 0 means that the call wrote none; kill() would take 0 as the test's own process
      // group.
      const int pid = zenity.pid(call);
      if (pid > 0) {
        // Signal 0 sends nothing and only tells whether the process exists. One that has ended but
        // was not waited for still counts as existing, so the dialog must also have been reaped.
        EXPECT_NE(::kill(pid, 0), 0) << "dialog " << call << " outlived the server";
      }
    }
  }
}

}  // namespace
}  // namespace tessora::host
