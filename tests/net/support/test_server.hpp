// Runs net::serve on a runtime of its own for a test, with a shutdown signal and
// cancellation the test controls.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "net/server.hpp"
#include "runtime/runtime.hpp"

namespace tessora::testing {

namespace asio = boost::asio;

class TestServer {
 public:
  explicit TestServer(net::Router router, net::ServerOptions options = {})
      : runtime_(std::move(runtime::Runtime::build(2).value())),
        strand_(asio::make_strand(runtime_->executor())),
        stop_(std::make_shared<Channel>(runtime_->executor(), 1)) {
    auto listener = net::bind_loopback(runtime_->executor());
    port_ = listener->local_endpoint().port();
    auto shared = std::make_shared<const net::Router>(std::move(router));
    asio::co_spawn(strand_, net::serve(std::move(*listener), shared, wait_for(stop_), options),
                   asio::bind_cancellation_slot(cancel_->slot(), [this, keep = cancel_](std::exception_ptr e, Status s) {
                     done_.set_value(e ? Status(Error::cancelled()) : std::move(s));
                   }));
  }
  ~TestServer() {
    cancel();
    wait(std::chrono::seconds(5));
    // The channel and the strand belong to the runtime's io_context: the members go before
    // the runtime, which is declared first.
  }

  std::uint16_t port() const { return port_; }
  runtime::Runtime& runtime() { return *runtime_; }
  // Completes the graceful-shutdown signal.
  void shutdown() { stop_->try_send(boost::system::error_code()); }
  // Cancels the whole server task.
  void cancel() {
    asio::post(strand_, [signal = cancel_] { signal->emit(asio::cancellation_type::terminal); });
  }
  // The server's result once it has ended, or nothing if it is still running after `d`.
  std::optional<Status> wait(std::chrono::milliseconds d) {
    if (!result_ && future_.wait_for(d) == std::future_status::ready) result_ = future_.get();
    return result_;
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // A coroutine function, not a lambda: the frame must own the channel, not borrow a closure.
  static asio::awaitable<void> wait_for(std::shared_ptr<Channel> channel) {
    co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  }
    std::unique_ptr<runtime::Runtime> runtime_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<Channel> stop_;
  std::shared_ptr<asio::cancellation_signal> cancel_ = std::make_shared<asio::cancellation_signal>();
  std::promise<Status> done_;
  std::future<Status> future_ = done_.get_future();
  std::optional<Status> result_;
  std::uint16_t port_ = 0;
};

}  // namespace tessora::testing
