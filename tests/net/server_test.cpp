// The router and the server over loopback: statuses and texts, HEAD, header order, request
// and response bodies, event streams, keep-alive, bad requests and shutdown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>

#include "support/body_sources.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

// Runs a server on loopback, sends it requests through a socket client, and checks the status,
// headers, body and connection state that come back. The Server fixture supplies one router whose
// handlers echo path parameters, body sizes or generated streams. Tests that need other routes or
// timeouts build their own TestServer. An atomic counter shared with the event-stream handlers
// lets the test thread see whether a stream is still held. The closing tests also check block
// responses and event formatting by direct calls.
extern char** environ;

namespace tessora::net {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::pattern;
using testing::TickSource;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// Yields `total` bytes ('a' + offset % 26) in blocks of 262,144 bytes, then ends; with
// `fail_after_first`, an error after the first block.
class CountingSource : public BodySource {
 public:
  CountingSource(std::size_t total, bool fail_after_first = false) : total_(total), fail_(fail_after_first) {}
  // An empty block marks the end of the body. For a total of 262145 the calls return 262144 bytes,
  // then 1 byte, then an empty string, because the remainder has reached 0.
  asio::awaitable<Result<std::string>> next() override {
    // Testing sent_ lets the first block through, so the failure comes after the response has
    // started and the status can no longer change.
    if (fail_ && sent_ > 0) co_return Error::msg("read failed");
    std::size_t n = std::min<std::size_t>(262144, total_ - sent_);
    std::string block;
    // The letter depends on the offset in the whole body, not in the block, so a lost, repeated or
    // swapped block shows up when the result is compared with pattern().
    for (std::size_t i = 0; i < n; ++i) block.push_back(static_cast<char>('a' + (sent_ + i) % 26));
    sent_ += n;
    co_return block;
  }

 private:
  std::size_t total_, sent_ = 0;
  bool fail_;
};

// The handler keeps its own copy of the text, so it can answer any number of requests after the
// caller's string is gone.
Handler reply(std::string text) {
  return [text](Request&) -> Task { co_return Response::text(http::status::ok, text); };
}

// Every case runs twice: connections on strands of the runtime, and on event loops.
class Server : public ::testing::TestWithParam<bool> {
 protected:
  // The counter is passed in because a static function cannot reach the fixture's member; the
  // /events handler then shares ownership of it.
  static Router make_router(std::shared_ptr<std::atomic<int>> open_streams) {
    Router inner;
    // The catch-all beside the literal /api/x shows which one wins after nesting: /tok/api/x
    // answers "x", while /tok/api falls to the catch-all and answers "file api".
    inner.get("/api/x", reply("x")).get("/{*name}", [](Request& r) -> Task {
      co_return Response::text(http::status::ok, "file " + r.param("name"));
    });
    Router root;
    root.get("/plain", reply("plain"))
        .get("/items/{id:u64}", [](Request& r) -> Task {
          co_return Response::text(http::status::ok, "item " + std::to_string(r.u64("id")));
        })
        .get("/items/{id:u64}/parts/{part}", [](Request& r) -> Task {
          co_return Response::text(http::status::ok, std::to_string(r.u64("id")) + ":" + r.param("part"));
        })
        .post("/items/special", reply("special"))
        .get("/files/{*name}", [](Request& r) -> Task {
          co_return Response::text(http::status::ok, "file " + r.param("name"));
        })
        .get("/fail", [](Request&) -> Task { co_return Error::msg("이미 닫힌 모델입니다."); })
        .get("/headers", [](Request&) -> Task {
          Response r = Response::text(http::status::ok, "h");
          // The second value carries a line break on purpose. Written out as it stands, it would
          // start a header line of its own in the response.
          r.header("X-B", "2").header("x-a", "1\r\nx-injected: 1");
          co_return r;
        })
        .post("/json", [](Request& r) -> Task {
          // The limit of 64 bytes is what the oversized case in the JSON test runs into.
          auto text = co_await read_json<std::string>(r, 64);
          co_return Response::json(nlohmann::json(text));
        })
        .post("/frames", [](Request& r) -> Task {
          std::size_t total = 0, frames = 0;
          // An empty frame means the body is complete, so the loop ends there. A read error is
          // returned as the handler's own result instead of a count.
          while (true) {
            auto frame = co_await r.read_frame();
            if (!frame) co_return frame.error();
            if (frame->empty()) break;
            total += frame->size();
            ++frames;
          }
          co_return Response::text(http::status::ok, std::to_string(total));
        })
        .get("/stream/{n:u64}", [](Request& r) -> Task {
          co_return Response::stream(std::make_unique<CountingSource>(r.u64("n")), "application/octet-stream");
        })
        .get("/abort", [](Request&) -> Task {
          // 600000 bytes need more than one block, so the source fails with data still owed rather
          // than at its natural end.
          co_return Response::stream(std::make_unique<CountingSource>(600000, true), "text/plain");
        })
        .get("/events", [open_streams](Request&) -> Task {
          // The 400 ms between ticks is the base for the time limits in the event-stream test.
          co_return Response::event_stream(std::make_unique<TickSource>(open_streams, 400ms));
        })
        .get("/slow", [](Request&) -> Task {
          // The wait suspends the coroutine without blocking its thread. 300 ms leaves the
          // shutdown test time to act while this request is still being handled.
          asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
          co_await timer.async_wait(asio::use_awaitable);
          co_return Response::text(http::status::ok, "slow");
        })
        .get("/tok/", reply("page"))
        .nest("/tok", std::move(inner));
    return root;
  }

  // Must stay declared above server_: members are initialized in declaration order, and server_'s
  // initializer passes this pointer to make_router.
  std::shared_ptr<std::atomic<int>> open_streams_ = std::make_shared<std::atomic<int>>(0);
  // A true parameter gives the server two event loops; with false, loops keeps its default.
  static ServerOptions options() {
    ServerOptions o;
    if (GetParam()) o.loops = std::make_shared<EventLoops>(2);
    return o;
  }

  // Built anew for each test along with the fixture, so a test may shut its server down without
  // affecting the next one.
  TestServer server_{make_router(open_streams_), options()};
};

// The lambda turns the parameter into a readable suffix, so a failure is reported as, for example,
// Executors/Server.KeepAliveAndPipelining/EventLoops.
INSTANTIATE_TEST_SUITE_P(Executors, Server, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "EventLoops" : "Strands"; });

// The table pins the matching rules. 18446744073709551615 is the largest u64, and one more is a
// 400, not a wrapped value. A GET on /items/special gives 405, so the literal path wins over
// {id:u64} without falling back to it. In the catch-all, %2F is decoded to a slash while the
// incomplete escape in "%.js" stays as written. /tok and /tok/ are different paths.
TEST_P(Server, RoutesAnswerWithTheirStatusAndText) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/plain", 200, "plain"},
      {"GET", "/plain?x=1&y", 200, "plain"},
      {"GET", "/Plain", 404, ""},
      {"GET", "/plain/", 404, ""},
      {"GET", "/nowhere", 404, ""},
      {"GET", "/", 404, ""},
      {"POST", "/plain", 405, ""},
      {"GET", "/items/42", 200, "item 42"},
      {"GET", "/items/18446744073709551615", 200, "item 18446744073709551615"},
      {"GET", "/items/abc", 400, "Invalid URL: Cannot parse `abc` to a `u64`"},
      {"GET", "/items/-1", 400, "Invalid URL: Cannot parse `-1` to a `u64`"},
      {"GET", "/items/18446744073709551616", 400, "Invalid URL: Cannot parse `18446744073709551616` to a `u64`"},
      {"GET", "/items/", 404, ""},
      {"GET", "/items/7/parts/a%20b", 200, "7:a b"},
      {"POST", "/items/special", 200, "special"},
      {"GET", "/items/special", 405, ""},
      {"GET", "/files/a/b%2Fc%.js", 200, "file a/b/c%.js"},
      {"GET", "/fail", 400, "이미 닫힌 모델입니다."},
      {"GET", "/tok", 404, ""},
      {"GET", "/tok/", 200, "page"},
      {"GET", "/tok/api/x", 200, "x"},
      {"POST", "/tok/api/x", 405, ""},
      {"GET", "/tok/api", 200, "file api"},
      {"GET", "/tok/vendor/three/three.module.js", 200, "file vendor/three/three.module.js"},
      {"GET", "/other/api/x", 404, ""},
  };
  // All cases share one client, so error answers are mixed with good ones and each must leave the
  // client able to send the next request.
  Client c(server_.port());
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.target);
    auto r = c.request(k.method, k.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->body, k.body);
    if (k.status == 400) { EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8"); }
    // Only the presence of the allow header is checked, not which methods it lists.
    if (k.status == 405) { EXPECT_TRUE(r->header("allow")); }
  }
}

TEST_P(Server, HeaderNamesAreLowerCaseInTheHandlersOrder) {
  Client c(server_.port());
  auto r = c.request("GET", "/headers");
  ASSERT_TRUE(r);
  // Comparing whole vectors checks order and completeness as well as values. CR and LF each become
  // one space, hence the two spaces before "x-injected", and content-length follows the handler's
  // own headers.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"content-type", "text/plain; charset=utf-8"}, {"x-b", "2"}, {"x-a", "1  x-injected: 1"}, {"content-length", "1"}};
  EXPECT_EQ(r->headers, expected);
}

TEST_P(Server, HeadAnswersLikeGetWithoutBody) {
  Client c(server_.port());
  auto get = c.request("GET", "/plain");
  auto head = c.request("HEAD", "/plain");
  ASSERT_TRUE(get && head);
  EXPECT_EQ(head->status, 200);
  // Equal headers include content-length: HEAD announces the 5 bytes of "plain" although none
  // follow.
  EXPECT_EQ(head->headers, get->headers);
  EXPECT_EQ(head->body, "");
  // The connection is still in step: the next answer is the next request's.
  auto after = c.request("GET", "/items/5");
  ASSERT_TRUE(after);
  // Had the server sent a body after the HEAD headers, those bytes would be read as the start of
  // this answer.
  EXPECT_EQ(after->body, "item 5");

  auto stream_head = c.request("HEAD", "/events");
  ASSERT_TRUE(stream_head);
  EXPECT_EQ(stream_head->header("content-type"), "text/event-stream");
  EXPECT_EQ(*open_streams_, 0) << "the stream of a HEAD answer must be dropped at once";
}

// The cases separate the stages of refusal. A missing or wrong content type is 415 even with valid
// JSON. Text that does not parse is 400, and so is an empty body. The number 5 parses but is not a
// string, so 422. 100 letters plus two quotes make 102 bytes, over the limit of 64, so 413. The
// accepted types show that parameters, letter case and a +json suffix do not matter.
TEST_P(Server, JsonBodyReaderRefusesWithItsTexts) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string text_start;
  } cases[] = {
      {{}, "\"en\"", 415, "Expected request with `Content-Type: application/json`"},
      {{{"content-type", "text/plain"}}, "\"en\"", 415, "Expected request with `Content-Type: application/json`"},
      {{{"content-type", "application/json"}}, "{bad", 400, "Failed to parse the request body as JSON"},
      {{{"content-type", "application/json"}}, "", 400, "Failed to parse the request body as JSON"},
      {{{"content-type", "application/json"}}, "5", 422, "Failed to deserialize the JSON body into the target type"},
      {{{"content-type", "application/json"}}, "\"" + std::string(100, 'x') + "\"", 413, "Failed to buffer the request body"},
      {{{"content-type", "application/json; charset=utf-8"}}, "\"en\"", 200, "\"en\""},
      {{{"content-type", "Application/vnd.api+json"}}, " \"zh\" ", 200, "\"zh\""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    // A new connection per case keeps the outcome of one refusal from influencing the next case.
    Client c(server_.port());
    auto r = c.request("POST", "/json", k.headers, k.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    // Only the start is compared, so any detail that follows the fixed text is left open; the full
    // body is printed on failure.
    EXPECT_EQ(r->body.substr(0, k.text_start.size()), k.text_start) << r->body;
    if (k.status != 200) { EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8"); }
  }
}

TEST_P(Server, RequestBodiesArriveInFramesWithLengthOrChunked) {
  Client c(server_.port());
  auto sized = c.request("POST", "/frames", {}, std::string(300000, 'z'));
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->body, "300000");

  // Chunk sizes are hexadecimal: 186a0 is 100000, which with the 5 bytes of "hello" gives the
  // expected 100005. The zero-size chunk ends the body.
  std::string chunked = "5\r\nhello\r\n186a0\r\n" + std::string(100000, 'q') + "\r\n0\r\n\r\n";
  auto framed = c.request("POST", "/frames", {{"transfer-encoding", "chunked"}}, chunked);
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->body, "100005");

  // A body the handler never reads is skipped, and the connection goes on.
  auto skipped = c.request("POST", "/items/special", {}, std::string(5000, 'k'));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->body, "special");
  auto next = c.request("GET", "/plain");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "plain");
}

TEST_P(Server, ContinueIsSentOnlyWhenTheHandlerReadsTheBody) {
  Client c(server_.port());
  ASSERT_TRUE(c.send("POST /frames HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 5\r\n\r\n"));
  // The body has not been sent yet, so this interim answer can only come from the handler starting
  // to read. Sending "12345" earlier would hide a server that never invites it.
  EXPECT_EQ(c.read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.send("12345"));
  auto read = c.read_response();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, "5");

  // Refused before reading: no invitation, and the unsent body cannot be skipped.
  Client refused(server_.port());
  // Without a content type, /json refuses before touching the body. The five announced bytes never
  // arrive, so the server cannot find where a next request would begin and has to close.
  ASSERT_TRUE(refused.send("POST /json HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 5\r\n\r\n"));
  auto r = refused.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 415);
  EXPECT_EQ(r->header("connection"), "close");
}

// The sizes sit on the block boundary: an empty body has no data chunks, exactly 262144 bytes give
// one chunk with no empty one after it, and one byte more gives a second chunk of size 1.
TEST_P(Server, StreamedBodiesArriveWholeInBlocks) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  } cases[] = {{0, {}}, {262144, {262144}}, {262145, {262144, 1}}};
  Client c(server_.port());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.size);
    auto r = c.request("GET", "/stream/" + std::to_string(k.size));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("transfer-encoding"), "chunked");
    EXPECT_FALSE(r->header("content-length"));
    EXPECT_TRUE(r->complete);
    EXPECT_EQ(r->chunks, k.chunks);
    EXPECT_EQ(r->body, pattern(k.size));
  }
}

TEST_P(Server, FailedStreamEndsWithoutFinalChunk) {
  Client c(server_.port());
  auto r = c.request("GET", "/abort");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The 200 was sent before the source failed, so the missing final chunk and the closed
  // connection are what tell the client that the body is cut short.
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->body, pattern(262144));
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_P(Server, EventStreamSendsHeadersAtOnceEventsInTimeAndReleasesOnDisconnect) {
  Client c(server_.port());
  auto start = Clock::now();
  ASSERT_TRUE(c.send(testing::make_request("GET", "/events")));
  // Stops at the end of the header block, so the time taken next measures the headers alone,
  // before any event.
  std::string data = c.read_head();
  auto headers_at = Clock::now() - start;
  EXPECT_EQ(*open_streams_, 1);
  EXPECT_NE(data.find("content-type: text/event-stream\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("cache-control: no-cache\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("transfer-encoding: chunked\r\n"), std::string::npos) << data;
  // 300 ms lies below the 400 ms tick, so headers held back until the first event would miss this
  // limit.
  EXPECT_LT(headers_at, 300ms) << "headers must not wait for the first event";
  // The size line "c" is hexadecimal for 12: "data: tick" is 10 bytes and the two newlines make
  // 12.
  const std::string event = "c\r\ndata: tick\n\n\r\n";  // 12 bytes
  std::string first, second;
  ASSERT_TRUE(c.read_exact(event.size(), first));
  auto first_at = Clock::now() - start;
  ASSERT_TRUE(c.read_exact(event.size(), second));
  auto second_at = Clock::now() - start;
  EXPECT_EQ(first, event);
  EXPECT_EQ(second, event);
  // Times count from before the request was sent, so the ticks due at 400 and 800 ms cannot arrive
  // earlier than these bounds. The upper bound is loose to allow for a busy machine.
  EXPECT_GE(first_at, 400ms);
  EXPECT_GE(second_at, 800ms);
  EXPECT_LT(second_at, 2000ms);
  c.close();
  // The server notices the close in its own time, so the counter is polled for about a second
  // instead of being read once.
  for (int i = 0; i < 100 && *open_streams_ != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*open_streams_, 0) << "a closed client must release the stream without waiting for an event";
}

TEST_P(Server, KeepAliveAndPipelining) {
  Client c(server_.port());
  // The three requests go out in one send, before any answer is read, so the server has to keep
  // the later ones and answer in order.
  ASSERT_TRUE(c.send(testing::make_request("GET", "/plain") + testing::make_request("GET", "/items/3") +
                     testing::make_request("GET", "/stream/10")));
  // The declarators are initialized from left to right, so a, b and s hold the first, second and
  // third answers.
  auto a = c.read_response(), b = c.read_response(), s = c.read_response();
  ASSERT_TRUE(a && b && s);
  EXPECT_EQ(a->body, "plain");
  EXPECT_EQ(b->body, "item 3");
  EXPECT_EQ(s->body, pattern(10));
  auto closing = c.request("GET", "/plain", {{"connection", "close"}});
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->header("connection"), "close");
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_P(Server, BadRequestsCostOnlyTheirConnection) {
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET /plain HTTP/1.1\r\nbad header line\r\n\r\n", 400},
      {"GET /plain HTTP/1.1\r\nx-big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"POST /frames HTTP/1.1\r\ncontent-length: 12x\r\n\r\n", 400},
  };
  for (const auto& k : cases) {
    // Shortened because one case carries a 70000-byte header.
    SCOPED_TRACE(k.raw.substr(0, 40));
    Client c(server_.port());
    // The result is not checked: the server may refuse and close before it has taken the whole
    // oversized request.
    c.send(k.raw);
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_TRUE(c.closed_by_peer());
  }
  // A client that vanishes mid-request.
  {
    // Leaving this scope destroys the client with 3 of the announced 100000 body bytes sent. The
    // request after it shows that the server still serves others.
    Client c(server_.port());
    c.send("POST /frames HTTP/1.1\r\ncontent-length: 100000\r\n\r\nabc");
  }
  Client c(server_.port());
  auto r = c.request("GET", "/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "plain");
}

TEST_P(Server, GracefulShutdownFinishesBusyAndClosesIdle) {
  Client idle(server_.port());
  ASSERT_TRUE(idle.request("GET", "/plain"));
  Client busy(server_.port());
  ASSERT_TRUE(busy.send(testing::make_request("GET", "/slow")));
  // Gives the request time to reach its handler, which runs for 300 ms, so that shutdown finds
  // this connection busy and not idle.
  std::this_thread::sleep_for(50ms);
  server_.shutdown();
  EXPECT_TRUE(idle.closed_by_peer());
  auto r = busy.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow");
  // Shutdown began before this answer was written, so the answer itself tells the client that the
  // connection will not be reused.
  EXPECT_EQ(r->header("connection"), "close");
  auto result = server_.wait(2s);
  ASSERT_TRUE(result);
  // Two checks: wait() returned something within the limit, and the value it returned is true.
  EXPECT_TRUE(*result);
  Client late(server_.port(), 500ms);
  // Either outcome passes, a refused connection or a connection that gets no answer.
  EXPECT_FALSE(late.connected() && late.request("GET", "/plain"));
}

TEST_P(Server, ShutdownWaitsForOpenStreamUntilCancelled) {
  Client c(server_.port());
  ASSERT_TRUE(c.send(testing::make_request("GET", "/events")));
  std::string head;
  // One byte of the answer proves that the stream is under way; a shutdown before that could find
  // the connection idle.
  ASSERT_TRUE(c.read_exact(1, head));
  server_.shutdown();
  EXPECT_FALSE(server_.wait(400ms)) << "a busy stream keeps the graceful shutdown waiting";
  EXPECT_EQ(*open_streams_, 1);
  // Cancelling ends what the graceful shutdown was still waiting for, so the next wait succeeds
  // although the stream itself never finished.
  server_.cancel();
  ASSERT_TRUE(server_.wait(2s));
  for (int i = 0; i < 100 && *open_streams_ != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*open_streams_, 0);
}

TEST(ServerCancel, CancellingTheTaskClosesEveryConnection) {
  auto open = std::make_shared<std::atomic<int>>(0);
  Router router;
  router.get("/events", [open](Request&) -> Task {
    // With 10 s between ticks, no event falls due in the course of the test, so the stream has to
    // be released by the cancellation and not by a write.
    co_return Response::event_stream(std::make_unique<TickSource>(open, 10s));
  });
  TestServer server(std::move(router));
  // The idle client connects but never sends a request, which covers a connection still waiting
  // for its first one.
  Client idle(server.port()), streaming(server.port());
  ASSERT_TRUE(streaming.send(testing::make_request("GET", "/events")));
  std::string head;
  ASSERT_TRUE(streaming.read_exact(1, head));
  server.cancel();
  ASSERT_TRUE(server.wait(2s));
  EXPECT_TRUE(idle.closed_by_peer());
  std::string rest;
  while (streaming.read_exact(1, rest)) {}
  // A final chunk would make the cancelled stream look complete to the client.
  EXPECT_EQ(rest.find("0\r\n\r\n"), std::string::npos);
  for (int i = 0; i < 100 && *open != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*open, 0);
}

TEST(ServerOptionsTest, IdleConnectionClosesAfterHeaderTimeout) {
  Router router;
  router.get("/x", reply("x"));
  ServerOptions options;
  options.header_timeout = 200ms;
  TestServer server(std::move(router), options);
  Client c(server.port());
  ASSERT_TRUE(c.request("GET", "/x"));
  // The client stays silent after its first answer, so the header timeout must also run while the
  // server waits for a next request.
  EXPECT_TRUE(c.closed_by_peer());
}

// Deadlines cover socket reads and writes only: a handler that takes longer than both (the user
// at a dialog) still answers, after reading the body it was sent, and the connection serves on.
TEST(ServerOptionsTest, ASlowHandlerIsNotCutOffByTheReadDeadlines) {
  Router router;
  router.post("/slow", [](Request& req) -> Task {
    // Three times either deadline set below, so a deadline left running during the handler would
    // expire well before the answer.
    asio::steady_timer timer(co_await asio::this_coro::executor, 600ms);
    co_await timer.async_wait(asio::use_awaitable);
    // Read after the wait on purpose: the read must get a fresh deadline, not one counted from the
    // arrival of the request.
    std::string body = co_await req.read_body(1024);
    co_return Response::text(http::status::ok, "got " + body);
  });
  router.get("/x", reply("x"));
  ServerOptions options;
  options.header_timeout = 200ms;
  options.io_timeout = 200ms;
  TestServer server(std::move(router), options);
  Client c(server.port());
  auto slow = c.request("POST", "/slow", {}, "body");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body, "got body");
  // The pause used up more than header_timeout, so this request works only if the idle time is
  // counted from the end of the slow answer.
  auto next = c.request("GET", "/x");
  ASSERT_TRUE(next) << "the connection is kept after a slow answer";
  EXPECT_EQ(next->body, "x");
}

// The sockets a program started by the process would see: the web view's helper processes and
// the dialogs are started while the server listens and serves.
std::string sockets_seen_by_a_child() {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes on descriptor 1
  // does not carry the flag, so the child's standard output still reaches the pipe.
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // ls lists its own descriptors, which are those it inherited through the shell. grep -c prints
  // the number of matching lines, and prints 0 when there are none.
  const char* argv[] = {"/bin/sh", "-c", "ls -l /proc/self/fd | grep -c socket:", nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string seen;
  char buffer[64];
  // The read returns 0 once no writer is left, which is why the parent closes its own write end
  // first; otherwise this loop would never end. If the spawn failed, nothing is read and the
  // result is empty.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  ::close(out[0]);
  // Reaps the child so that it does not remain as a zombie. Its output has been drained by then,
  // so it cannot be stuck writing to a full pipe.
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
  return seen;
}

TEST(ServerSockets, ProgramsStartedWhileServingInheritNone) {
  Router router;
  // Spawning from inside the handler guarantees that the connection carrying this request is open
  // at that moment.
  router.get("/spawn", [](Request&) -> Task { co_return Response::text(http::status::ok, sockets_seen_by_a_child()); });
  TestServer server(std::move(router));
  Client client(server.port());
  auto answer = client.request("GET", "/spawn");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "0\n") << "neither the listener nor the connection may leak into a child";
}

TEST(ResponseBlocks, AreSentInOrderWithoutBeingCopied) {
  std::vector<std::uint8_t> head(5, 'h'), data(300000, 'd');
  // The addresses are taken before the moves. Moving a vector hands over its buffer, so finding
  // the same addresses in fixed_parts() proves that the bytes were not copied on the way.
  const auto* head_at = head.data();
  const auto* data_at = data.data();
  std::vector<std::vector<std::uint8_t>> blocks;
  blocks.push_back(std::move(head));
  blocks.push_back(std::move(data));
  // Shared with the handler below, which reads the parts on each request; the response must
  // outlive the views that fixed_parts() returns.
  auto response = std::make_shared<Response>(Response::blocks(std::move(blocks), ""));
  const auto parts = response->fixed_parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(static_cast<const void*>(parts[0].data()), head_at);
  EXPECT_EQ(static_cast<const void*>(parts[1].data()), data_at);
  EXPECT_EQ(response->fixed_size(), 300005u);

  Router router;
  router.get("/bundle", [response](Request&) -> Task {
    // The blocks are moved into the answer, so each request needs its own copy; the GET and the
    // HEAD below both use this route.
    std::vector<std::vector<std::uint8_t>> copy;
    for (std::string_view part : response->fixed_parts()) copy.emplace_back(part.begin(), part.end());
    co_return Response::blocks(std::move(copy), "");
  });
  TestServer server(std::move(router));
  Client c(server.port());
  auto r = c.request("GET", "/bundle");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("content-length"), "300005");
  // The empty content type passed to blocks() means that no such header is sent, not one with an
  // empty value.
  EXPECT_FALSE(r->header("content-type"));
  EXPECT_TRUE(r->body == std::string(5, 'h') + std::string(300000, 'd'));
  auto head_only = c.request("HEAD", "/bundle");
  ASSERT_TRUE(head_only);
  EXPECT_EQ(head_only->header("content-length"), "300005");
  EXPECT_EQ(head_only->body, "");
}

TEST(SseEvent, FormatsDataLines) {
  EXPECT_EQ(sse_event("open"), "data: open\n\n");
  // Each line of the text gets its own "data: " prefix. A bare newline would leave "b" as a line
  // without a field name, and the blank line is what ends the event.
  EXPECT_EQ(sse_event("a\nb"), "data: a\ndata: b\n\n");
}

}  // namespace
}  // namespace tessora::net
