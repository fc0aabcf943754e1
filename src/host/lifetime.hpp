// How the server learns whether a page still uses it: the session event stream, the alive
// and closing reports, the watchdog of no-browser mode, and the shutdown signal of window mode.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/error.hpp"
#include "net/router.hpp"
#include "net/server.hpp"

namespace tessora::host {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The durations of the page lifetime; tests shorten them.
struct LifetimeTimings {
  std::chrono::milliseconds heartbeat = std::chrono::seconds(10);  // between session events
  std::chrono::milliseconds tick = std::chrono::seconds(1);        // how often the watchdog looks
  std::chrono::milliseconds close_grace = std::chrono::seconds(2); // after "/api/close"
  std::chrono::milliseconds silence = std::chrono::seconds(180);   // without any report
};

// The page's last report: when, and whether it said it was closing.
class AliveState {
 public:
  struct Snapshot {
    Clock::time_point last_ping;
    bool closing = false;
  };

  explicit AliveState(Clock::time_point start = Clock::now()) : state_{start, false} {}

  void report(bool closing, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    state_ = {now, closing};
  }
  Snapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  Snapshot state_;
};

// The number of session event streams open now.
using SessionCount = std::shared_ptr<std::atomic<std::uint64_t>>;
inline SessionCount make_session_count() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// One count of a SessionCount, given back exactly once: when the guard is destroyed.
class SessionGuard {
 public:
  explicit SessionGuard(SessionCount count) : count_(std::move(count)) { ++*count_; }
  SessionGuard(SessionGuard&& other) noexcept : count_(std::move(other.count_)) {}
  SessionGuard& operator=(SessionGuard&&) = delete;
  SessionGuard(const SessionGuard&) = delete;
  ~SessionGuard() {
    if (count_) --*count_;
  }

 private:
  SessionCount count_;
};

// The watchdog's rule for one look: never while a stream is open; otherwise stop when the
// page said it was closing more than `close_grace` ago, or reported nothing for more than
// `silence` (both strictly more).
bool should_stop(const AliveState::Snapshot& state, std::uint64_t open_sessions, Clock::time_point now,
                 const LifetimeTimings& timings);

// GET "/api/session": counts the stream while it is open and sends "data: open" every
// `heartbeat`, the first one `heartbeat` after opening.
net::Handler open_session(SessionCount sessions, std::chrono::milliseconds heartbeat);
// POST "/api/alive" and "/api/close": record the report; 200 with an empty body.
net::Handler mark_alive(std::shared_ptr<AliveState> alive);
net::Handler mark_closing(std::shared_ptr<AliveState> alive);

// Completes when no-browser mode should stop serving; looks once per `timings.tick`.
asio::awaitable<void> alive_watchdog(std::shared_ptr<AliveState> alive, SessionCount sessions,
                                     LifetimeTimings timings);

// The one-shot shutdown channel of window mode. The receiver completes when the sender sends
// or is destroyed, so a failure on the window side cannot leave the server running.
class ShutdownReceiver;
class ShutdownSender {
 public:
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&&) noexcept = default;
  ~ShutdownSender();
  void send();

 private:
  friend std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel(const asio::any_io_executor&);
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  explicit ShutdownSender(std::shared_ptr<Channel> c) : channel_(std::move(c)) {}
  std::shared_ptr<Channel> channel_;
};

class ShutdownReceiver {
 private:
  friend std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel(const asio::any_io_executor&);
  friend asio::awaitable<void> window_closed_signal(ShutdownReceiver receiver);
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  explicit ShutdownReceiver(std::shared_ptr<Channel> c) : channel_(std::move(c)) {}
  std::shared_ptr<Channel> channel_;
};

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel(const asio::any_io_executor& executor);

// Completes when the window side sends on the channel or drops its sender.
asio::awaitable<void> window_closed_signal(ShutdownReceiver receiver);

// The server task of window mode: serves until the window has closed and the graceful
// shutdown has finished.
asio::awaitable<Status> serve_task(asio::ip::tcp::acceptor listener, std::shared_ptr<const net::Router> router,
                                   ShutdownReceiver receiver, net::ServerOptions options = {});

}  // namespace tessora::host
