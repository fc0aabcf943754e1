// Page lifetime: the watchdog's rule, the session stream, and the watchdog stopping a real
// server with shortened durations.
#include <gtest/gtest.h>

#include <thread>

#include "host/lifetime.hpp"
#include "host/routes.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace tessora::host {
namespace {

using namespace std::chrono_literals;
using testing::Client;

// Each row hands should_stop a made-up snapshot and a made-up current time, so hours of silence
// are judged without waiting. Both limits are strict: the time must pass them, not just reach
// them.
TEST(ShouldStop, FollowsTheWatchdogRules) {
  const LifetimeTimings t;  // the real durations: 2 s after a close, 180 s of silence
  const auto start = Clock::now();
  struct Case {
    bool closing;
    std::chrono::milliseconds quiet;
    std::uint64_t sessions;
    bool stop;
  } cases[] = {
      {true, 2000ms, 0, false},     // exactly 2 s is not enough
      {true, 2001ms, 0, true},
      {true, 2001ms, 1, false},     // never while a stream is open
      {false, 2001ms, 0, false},    // alive: only silence counts
      {false, 180000ms, 0, false},  // exactly 180 s is not enough
      {false, 180001ms, 0, true},
      {false, 3600000ms, 2, false},
      {true, 180001ms, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.quiet.count()) + " ms, closing " + std::to_string(c.closing) + ", sessions " +
                 std::to_string(c.sessions));
    // The snapshot's time is `start`, so `start + c.quiet` makes the page exactly that long
    // silent. In the second row 2001 ms with closing set is 1 ms past the grace, and with no
    // session the answer is stop.
    AliveState::Snapshot state{start, c.closing};
    EXPECT_EQ(should_stop(state, c.sessions, start + c.quiet, t), c.stop);
  }
}

TEST(SessionGuard, GivesItsCountBackExactlyOnce) {
  auto count = make_session_count();
  {
    SessionGuard a(count);
    SessionGuard b(std::move(a));  // the moved-from guard gives nothing back
    // Both guards are still in scope here, yet the count is 1: the move hands the count over
    // instead of taking a second one. Leaving the block destroys both, and a second give-back
    // would leave something other than 0.
    EXPECT_EQ(*count, 1u);
  }
  EXPECT_EQ(*count, 0u);
}

// A server with the real route table and short durations, stopped by the watchdog.
class Watchdog : public ::testing::Test {
 protected:
  static constexpr auto kToken = "/00000000000000000000000000000001";

  Watchdog() {
    // The gaps between these values let the tests tell the rules apart: a wait of 500 ms is past
    // the close grace but short of the silence. Changing one means checking the limits in every
    // test below.
    state_.timings = {.heartbeat = 400ms, .tick = 20ms, .close_grace = 300ms, .silence = 900ms};
    auto listener = net::bind_loopback(rt_->executor());
    // The port has to be read before the listener is moved into net::serve below.
    port_ = listener->local_endpoint().port();
    auto router = std::make_shared<const net::Router>(build_router(kToken, state_));
    // The handler runs when net::serve ends, which here is the watchdog's doing, and records that
    // moment for stopped_after.
    asio::co_spawn(rt_->executor(),
                   net::serve(std::move(*listener), router,
                              alive_watchdog(state_.alive, state_.sessions, state_.timings)),
                   [this](std::exception_ptr, Status) { stopped_.set_value(Clock::now()); });
  }

  // Returns nothing while the server still runs after `limit`, which counts from the call; `from`
  // only sets the zero of the returned duration. Calls that time out can be repeated, but a call
  // that returns a time uses up the future, so it must be the last one in a test.
  std::optional<Clock::duration> stopped_after(Clock::time_point from, std::chrono::milliseconds limit) {
    if (stopped_at_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return stopped_at_.get() - from;
  }
  std::optional<testing::WireResponse> post(const char* path) {
    Client c(port_);
    return c.request("POST", std::string(kToken) + path);
  }
  // Opens a session stream and waits for its headers.
  std::unique_ptr<Client> open_stream() {
    // Reading the head shows that the server has answered, not that the session is counted, so
    // tests follow up with wait_for_sessions. The stream stays open as long as the caller keeps
    // the client.
    auto c = std::make_unique<Client>(port_);
    c->send(testing::make_request("GET", std::string(kToken) + "/api/session"));
    c->read_head();
    return c;
  }
  void wait_for_sessions(std::uint64_t n) {
    // The server's workers change the count some time after a client connects or closes, so this
    // polls for up to 200 × 5 ms, about one second. The check after the loop reports a count that
    // never got there.
    for (int i = 0; i < 200 && *state_.sessions != n; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(*state_.sessions, n);
  }

  std::unique_ptr<runtime::Runtime> rt_ = std::move(runtime::Runtime::build(2).value());
  ServerState state_;
  std::uint16_t port_ = 0;
  std::promise<Clock::time_point> stopped_;
  // Must stay below stopped_, because members are initialised in order of declaration and this one
  // takes its future from it.
  std::future<Clock::time_point> stopped_at_ = stopped_.get_future();
};

TEST_F(Watchdog, StopsAfterTheCloseGraceWhenNoStreamIsOpen) {
  // Taken before the request: the server marks the close before the answer reaches us.
  auto closed = Clock::now();
  ASSERT_EQ(post("/api/close")->status, 200);
  auto after = stopped_after(closed, 2s);
  ASSERT_TRUE(after);
  EXPECT_GE(*after, 300ms);
  EXPECT_LT(*after, 1000ms);
}

TEST_F(Watchdog, StopsAfterSilenceWhenNobodyReports) {
  auto start = Clock::now();
  auto after = stopped_after(start, 3s);
  ASSERT_TRUE(after);
  // The 50 ms of slack covers that head start: if the state's clock began 10 ms before `start`, a
  // stop at 900 ms measures as 890 ms here.
  EXPECT_GE(*after, 850ms);  // the state's clock started a moment before `start`
}

TEST_F(Watchdog, OpenStreamKeepsTheServerUntilItCloses) {
  auto stream = open_stream();
  wait_for_sessions(1);
  ASSERT_EQ(post("/api/close")->status, 200);
  // 1200 ms is past both the 300 ms grace and the 900 ms silence, so only the open stream can be
  // holding the server.
  EXPECT_FALSE(stopped_after(Clock::now(), 1200ms)) << "stopped although a stream was open and past silence";
  stream->close();
  auto released = Clock::now();
  auto after = stopped_after(released, 2s);
  ASSERT_TRUE(after);
  // The bound lies below the 900 ms silence on purpose: if closing the stream began a new silence,
  // the stop would come too late.
  EXPECT_LT(*after, 700ms) << "once the stream is gone, the old close and the silence both count";
}

TEST_F(Watchdog, ReloadKeepsItAliveAndTwoPagesNeedBothClosed) {
  ASSERT_EQ(post("/api/close")->status, 200);
  // Well inside the 300 ms grace, so the alive report arrives before the watchdog may act on the
  // close.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(post("/api/alive")->status, 200);  // the reloaded page
  // Had the close still counted, the server would have stopped after about 300 ms. Waiting 500 ms
  // shows that the alive report withdrew it, and stays short of the 900 ms silence that would stop
  // the server anyway.
  EXPECT_FALSE(stopped_after(Clock::now(), 500ms));

  auto first = open_stream(), second = open_stream();
  wait_for_sessions(2);
  first->close();
  // Waits until the first page is no longer counted, so that the next check rests on the second
  // stream alone.
  wait_for_sessions(1);
  ASSERT_EQ(post("/api/close")->status, 200);
  EXPECT_FALSE(stopped_after(Clock::now(), 500ms));
  second->close();
  // No further close is posted: the one sent while this stream was open still stands and takes
  // effect once the count reaches 0.
  EXPECT_TRUE(stopped_after(Clock::now(), 2s));
}

TEST_F(Watchdog, HeadOnSessionLeavesNothingCounted) {
  Client c(port_);
  auto r = c.request("HEAD", std::string(kToken) + "/api/session");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "text/event-stream");
  // Checked without polling, since a HEAD answer has no stream that could end later. A count left
  // behind would also keep the server from stopping below.
  EXPECT_EQ(*state_.sessions, 0u);
  ASSERT_EQ(post("/api/close")->status, 200);
  EXPECT_TRUE(stopped_after(Clock::now(), 2s));
}

TEST_F(Watchdog, SessionStreamSendsOpenEveryHeartbeat) {
  Client c(port_);
  auto start = Clock::now();
  ASSERT_TRUE(c.send(testing::make_request("GET", std::string(kToken) + "/api/session")));
  std::string head = c.read_head();
  EXPECT_LT(Clock::now() - start, 300ms) << "headers go out at once";
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n"), std::string::npos) << head;
  // The chunk size is hexadecimal: "data: open" is 10 bytes and the two line feeds make 12,
  // written as c. With the size line and the closing line break, read_exact takes 17 bytes per
  // event.
  const std::string event = "c\r\ndata: open\n\n\r\n";  // one chunk of 12 bytes
  for (int i = 1; i <= 2; ++i) {
    std::string got;
    ASSERT_TRUE(c.read_exact(event.size(), got));
    EXPECT_EQ(got, event);
    // The first event is due no earlier than 400 ms and the second no earlier than 800 ms. `start`
    // was taken before the request, so delays can only lengthen the measured time.
    EXPECT_GE(Clock::now() - start, i * 400ms);
  }
}

TEST(WindowClosedSignal, CompletesOnSendAndOnADroppedSender) {
  auto rt = std::move(runtime::Runtime::build(2).value());
  for (bool send : {true, false}) {
    auto channel = shutdown_channel(rt->executor());
    std::promise<void> done;
    asio::co_spawn(rt->executor(), window_closed_signal(std::move(channel.second)),
                   [&](std::exception_ptr) { done.set_value(); });
    auto fired = done.get_future();
    // The signal must still be pending before anything is sent or dropped; otherwise the check
    // after it would prove nothing.
    EXPECT_EQ(fired.wait_for(100ms), std::future_status::timeout);
    if (send) {
      channel.first.send();
    } else {
      // The sender moves into a local that dies at the closing brace, so the channel loses its
      // sender without a send.
      auto dropped = std::move(channel.first);
    }
    EXPECT_EQ(fired.wait_for(2s), std::future_status::ready) << (send ? "send" : "drop");
  }
}

}  // namespace
}  // namespace tessora::host
