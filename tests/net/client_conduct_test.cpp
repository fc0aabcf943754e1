// Clients that do not behave like browsers, over loopback with raw sockets: they half-close
// after their request, stop mid-body, read slowly, reset the connection, or wait long for an
// answer; and event loops that go away while a handler's blocking job still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>

#include "support/body_sources.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace tessora::net {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::pattern;
using testing::TickSource;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// `total` bytes of the pattern in blocks of `block_size`, each made by a blocking job as a
// file's chunks are.
class PatternSource : public BodySource {
 public:
  PatternSource(std::size_t total, std::size_t block_size) : total_(total), block_size_(block_size) {}
  asio::awaitable<Result<std::string>> next() override {
    auto job = [n = std::min(block_size_, total_ - sent_), from = sent_] {
      std::string block(n, '\0');
      for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>('a' + (from + i) % 26);
      return block;
    };
    auto block = co_await runtime::spawn_blocking(std::move(job));
    if (block) sent_ += block->size();
    co_return block;
  }

 private:
  std::size_t total_, block_size_, sent_ = 0;
};

Router conduct_router(std::shared_ptr<std::atomic<int>> open) {
  Router router;
  router.get("/plain", [](Request&) -> Task { co_return Response::text(http::status::ok, "plain"); })
      .get("/stream/{n:u64}", [](Request& r) -> Task {
        co_return Response::stream(std::make_unique<PatternSource>(r.u64("n"), 262144), "");
      })
      .get("/block/{n:u64}", [](Request& r) -> Task {
        co_return Response::stream(std::make_unique<PatternSource>(r.u64("n"), r.u64("n")), "");
      })
      // The same slow body as an event stream and as an ordinary stream.
      .get("/events", [open](Request&) -> Task {
        co_return Response::event_stream(std::make_unique<TickSource>(open, 10s));
      })
      .get("/slow-stream", [open](Request&) -> Task {
        co_return Response::stream(std::make_unique<TickSource>(open, 10s), "text/plain");
      })
      .post("/ignore-body", [](Request&) -> Task { co_return Response::text(http::status::ok, "ignored"); })
      .post("/read-body", [](Request& r) -> Task {
        std::string body = co_await r.read_body(1 << 20);
        co_return Response::text(http::status::ok, std::to_string(body.size()));
      })
      // Answers after `ms` milliseconds, as a handler waiting for a dialog does.
      .get("/after/{ms:u64}", [](Request& r) -> Task {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(r.u64("ms")));
        co_await timer.async_wait(asio::use_awaitable);
        co_return Response::text(http::status::ok, "waited");
      });
  return router;
}

bool eventually_zero(const std::atomic<int>& count, std::chrono::milliseconds within) {
  const auto end = Clock::now() + within;
  while (count != 0 && Clock::now() < end) std::this_thread::sleep_for(5ms);
  return count == 0;
}

class ClientConduct : public ::testing::TestWithParam<bool> {
 protected:
  ServerOptions options() {
    ServerOptions o = tuned;
    if (GetParam()) o.loops = std::make_shared<EventLoops>(2);
    return o;
  }
  void start() { server.emplace(conduct_router(open), options()); }
  std::uint16_t port() { return server->port(); }

  ServerOptions tuned;
  std::shared_ptr<std::atomic<int>> open = std::make_shared<std::atomic<int>>(0);
  std::optional<TestServer> server;
};

INSTANTIATE_TEST_SUITE_P(Executors, ClientConduct, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EventLoops" : "Strands"; });

// socat, "nc -N" and some proxies end their sending side once the request is out.
TEST_P(ClientConduct, HalfClosedClientGetsTheWholeStreamedAnswer) {
  start();
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 5;
  {
    Client c(port());
    ASSERT_TRUE(c.send(testing::make_request("GET", "/stream/" + std::to_string(kSize))));
    c.shutdown_send();
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->complete);
    EXPECT_EQ(r->body.size(), kSize);
    EXPECT_TRUE(r->body == pattern(kSize));
    EXPECT_TRUE(c.closed_by_peer()) << "the half-closed connection ends after its answer";
  }
  {
    Client c(port());
    ASSERT_TRUE(c.send("GET /stream/" + std::to_string(kSize) + " HTTP/1.0\r\n\r\n"));
    c.shutdown_send();
    auto r = c.read_response();  // HTTP/1.0: the body ends at close
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), kSize);
    EXPECT_TRUE(r->body == pattern(kSize));
  }
}

TEST_P(ClientConduct, TruncatedBodyIsAnsweredAtOnceAndTheConnectionClosed) {
  start();
  struct Case {
    const char* target;
    int status;
  } cases[] = {{"/read-body", 400}, {"/ignore-body", 200}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    Client c(port(), 10s);
    const auto start = Clock::now();
    ASSERT_TRUE(c.send(std::string("POST ") + k.target + " HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\nabcd"));
    c.shutdown_send();
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->header("connection"), "close");
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

TEST_P(ClientConduct, EventStreamEndsWhenTheClientStopsSendingEvenAfterAPipelinedRequest) {
  start();
  for (bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "alone");
    Client c(port());
    std::string request = testing::make_request("GET", "/events");
    if (pipelined) request += testing::make_request("GET", "/plain");
    ASSERT_TRUE(c.send(request));
    ASSERT_NE(c.read_head(), "");
    std::this_thread::sleep_for(100ms);  // the pipelined request has arrived
    EXPECT_EQ(*open, 1);
    c.shutdown_send();
    EXPECT_TRUE(eventually_zero(*open, 1s)) << "the page went away; the stream must be released";
  }
}

TEST_P(ClientConduct, OrdinaryStreamOutlivesAHalfCloseButNotAReset) {
  start();
  Client c(port());
  ASSERT_TRUE(c.send(testing::make_request("GET", "/slow-stream")));
  ASSERT_NE(c.read_head(), "");
  c.shutdown_send();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(*open, 1) << "an end of file after the request ends nothing";
  c.reset();
  EXPECT_TRUE(eventually_zero(*open, 1s)) << "a reset client cannot take the rest";
}

// Deadlines cover socket reads and writes only: a handler may take longer than both.
TEST_P(ClientConduct, SlowHandlerStillAnswersOnNewAndReusedConnections) {
  tuned.header_timeout = 200ms;
  tuned.io_timeout = 200ms;
  start();
  Client c(port());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto r = c.request("GET", "/after/700");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "waited");
  }
  Client idle(port());
  ASSERT_TRUE(idle.request("GET", "/plain"));
  EXPECT_TRUE(idle.closed_by_peer()) << "an idle connection still ends after the header timeout";
}

// The write deadline means "no progress for io_timeout", not "one block within io_timeout":
// one block larger than any socket buffer takes a slow reader far longer than io_timeout.
TEST_P(ClientConduct, SlowButSteadyReaderGetsTheWholeStream) {
  tuned.io_timeout = 200ms;
  start();
  constexpr std::size_t kSize = 6 * 1024 * 1024;
  Client c(port(), 5s, 64 * 1024);
  ASSERT_TRUE(c.send(testing::make_request("GET", "/block/" + std::to_string(kSize))));
  c.pace_reads(32 * 1024, 8ms);  // about 4 MB/s
  const auto start = Clock::now();
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(r->body.size(), kSize);
  EXPECT_GT(Clock::now() - start, 600ms) << "the reader was not slow enough to test anything";
}

TEST_P(ClientConduct, StalledReaderIsCutOffAfterTheIoTimeout) {
  tuned.io_timeout = 200ms;
  start();
  Client c(port(), 5s, 16 * 1024);
  ASSERT_TRUE(c.send(testing::make_request("GET", "/stream/" + std::to_string(64 * 1024 * 1024))));
  ASSERT_NE(c.read_head(), "");
  std::this_thread::sleep_for(1s);  // reads nothing
  c.pace_reads(0, 0ms);
  c.set_timeout(3s);
  const auto start = Clock::now();
  EXPECT_TRUE(c.drain_until_closed());
  EXPECT_LT(Clock::now() - start, 2500ms);
}

// A handler's blocking job delivers into the loop of its connection: the loops must stay
// until it has, even when the server was cancelled and its loops dropped before the job ended.
TEST(EventLoopsLifetime, LoopsDroppedWhileABlockingJobRunsWaitForIt) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Router router;
  router.get("/job", [started, finished](Request&) -> Task {
    auto job = [started, finished] {
      *started = true;
      std::this_thread::sleep_for(600ms);
      *finished = true;
      return 1;
    };
    auto done = co_await runtime::spawn_blocking(std::move(job));
    co_return Response::text(http::status::ok, std::to_string(*done));
  });
  ServerOptions options;
  options.loops = std::make_shared<EventLoops>(1);
  std::weak_ptr<EventLoops> loops = options.loops;
  {
    TestServer server(std::move(router), std::move(options));
    Client c(server.port());
    ASSERT_TRUE(c.send(testing::make_request("GET", "/job")));
    for (int i = 0; i < 400 && !*started; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(*started);
    server.cancel();
    ASSERT_TRUE(server.wait(2s));
  }
  EXPECT_TRUE(loops.expired());
  EXPECT_TRUE(*finished) << "the loops went away before the job had delivered its result";
}

}  // namespace
}  // namespace tessora::net
