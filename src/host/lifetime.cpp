/*
 * Decides when the server may stop, by two separate paths. In the first, request handlers write
 * the last report into a shared AliveState and each session stream holds one count in a shared
 * counter; alive_watchdog polls both and finishes once should_stop agrees. In the second, a
 * ShutdownSender and ShutdownReceiver share one channel, and serve_task passes the wait on it to
 * the server as its stop signal.
 */
#include "host/lifetime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>


namespace tessora::host {

namespace {

// The body of a session stream: one "open" event per heartbeat, for as long as it is read.
// Owning the guard makes the stream count exactly as long as the server keeps it.
class SessionHeartbeat : public net::BodySource {
 public:
  SessionHeartbeat(SessionCount sessions, std::chrono::milliseconds heartbeat)
      : guard_(std::move(sessions)), heartbeat_(heartbeat) {}

  asio::awaitable<Result<std::string>> next() override {
    // The wait starts when the next chunk is asked for, so a slow reader gets fewer events, not a
    // backlog.
    asio::steady_timer timer(co_await asio::this_coro::executor, heartbeat_);
    co_await timer.async_wait(asio::use_awaitable);
    co_return net::sse_event("open");
  }

 private:
  SessionGuard guard_;
  std::chrono::milliseconds heartbeat_;
};

net::Handler report(std::shared_ptr<AliveState> alive, bool closing) {
  return [alive = std::move(alive), closing](net::Request&) -> net::Task {
    // Replaces the whole state, so a later alive report cancels an earlier closing one.
    alive->report(closing);
    co_return net::Response::empty(net::http::status::ok);
  };
}

}  // namespace

bool should_stop(const AliveState::Snapshot& state, std::uint64_t open_sessions, Clock::time_point now,
                 const LifetimeTimings& timings) {
  if (open_sessions != 0) return false;
  const auto quiet = now - state.last_ping;
  // With the default timings, a closing report 2.5 s old stops the server, while an ordinary one
  // must be over 180 s old.
  if (state.closing && quiet > timings.close_grace) return true;
  return quiet > timings.silence;
}

net::Handler open_session(SessionCount sessions, std::chrono::milliseconds heartbeat) {
  return [sessions = std::move(sessions), heartbeat](net::Request&) -> net::Task {
    co_return net::Response::event_stream(std::make_unique<SessionHeartbeat>(sessions, heartbeat));
  };
}

net::Handler mark_alive(std::shared_ptr<AliveState> alive) { return report(std::move(alive), false); }
net::Handler mark_closing(std::shared_ptr<AliveState> alive) { return report(std::move(alive), true); }

asio::awaitable<void> alive_watchdog(std::shared_ptr<AliveState> alive, SessionCount sessions,
                                     LifetimeTimings timings) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // Re-armed after each look, so the first look comes one tick after the start.
    timer.expires_after(timings.tick);
    co_await timer.async_wait(asio::use_awaitable);
    const auto state = alive->snapshot();
    const auto open = sessions->load();
    if (should_stop(state, open, Clock::now(), timings)) co_return;
  }
}

ShutdownSender::~ShutdownSender() {
  // A moved-from sender has no channel left to close.
  if (channel_) channel_->close();
}

void ShutdownSender::send() {
  if (channel_) channel_->try_send(boost::system::error_code());
}

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel(const asio::any_io_executor& executor) {
  // Room for one value lets a send made before anyone receives be kept; try_send never waits.
  auto channel = std::make_shared<ShutdownSender::Channel>(executor, 1);
  return {ShutdownSender(channel), ShutdownReceiver(channel)};
}

asio::awaitable<void> window_closed_signal(ShutdownReceiver receiver) {
  // A value and a closed channel both mean: stop.
  co_await receiver.channel_->async_receive(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<Status> serve_task(asio::ip::tcp::acceptor listener, std::shared_ptr<const net::Router> router,
                                   ShutdownReceiver receiver, net::ServerOptions options) {
  // The signal coroutine is lazy: it receives nothing until awaited.
  auto result = co_await net::serve(std::move(listener), std::move(router), window_closed_signal(std::move(receiver)),
                                    std::move(options));
  co_return result;
}

}  // namespace tessora::host
