// The HTTP/1.1 server: accepts connections on a bound listener and answers each request
// through a Router, with keep-alive, streamed bodies and graceful shutdown.
//
//   tcp::acceptor listener = net::bind_loopback(executor).value();
//   Status st = co_await net::serve(std::move(listener), router, stop_signal());
//
// Connections run on single-threaded event loops (ServerOptions::loops) or, without them, each
// on its own strand of the listener's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "net/router.hpp"

namespace tessora::net {

// Single-threaded event loops that connections are spread over, each connection staying on
// one loop. A connection's work then never hops between threads, which on a multi-thread
// io_context costs a thread wake-up per step and dominates the time of a small request.
class EventLoops {
 public:
  explicit EventLoops(unsigned count);
  // Stops the loops, joins their threads and waits for blocking jobs that still have to
  // deliver a result into a loop (they run to their end, as nothing can interrupt them).
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  // The loops in turn.
  asio::any_io_executor next();

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> turn_{0};
};

struct ServerOptions {
  // Where connections run: these loops, or (when null) strands of the listener's executor.
  // serve() keeps the loops alive until it has ended.
  std::shared_ptr<EventLoops> loops;
  // The request line and headers together.
  std::size_t header_limit = 64 * 1024;
  // A connection waiting this long for (the rest of) a request header is closed; this is also
  // how long an idle keep-alive connection lives.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(60);
  // Longest wait for progress while reading a body or writing a response.
  std::chrono::milliseconds io_timeout = std::chrono::seconds(60);
  // Body bytes a handler left unread that are read and discarded to keep the connection;
  // beyond this the connection is closed after the response.
  std::size_t drain_limit = 1024 * 1024;
};

// Binds a listener to 127.0.0.1 on a port the system chooses.
Result<asio::ip::tcp::acceptor> bind_loopback(const asio::any_io_executor& executor);

// Serves until `shutdown` completes, then stops accepting, closes idle connections, lets each
// busy connection finish the request it is serving, and returns once none is left. Cancelling
// the awaiting operation (per-operation cancellation) closes every connection at once.
// The result is an error only when the listener itself fails.
asio::awaitable<Status> serve(asio::ip::tcp::acceptor listener, std::shared_ptr<const Router> router,
                              asio::awaitable<void> shutdown, ServerOptions options = {});

}  // namespace tessora::net
