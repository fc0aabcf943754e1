// Response bodies for server tests: a fixed pattern and a slow stream of events that counts
// how many of it the server holds.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "net/http.hpp"

namespace tessora::testing {

// `n` bytes: 'a' + offset % 26.
inline std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// "data: tick" every `interval`, holding one count in `open` while the server keeps it.
class TickSource : public net::BodySource {
 public:
  TickSource(std::shared_ptr<std::atomic<int>> open, std::chrono::milliseconds interval)
      : open_(std::move(open)), interval_(interval) {
    ++*open_;
  }
  ~TickSource() override { --*open_; }
  boost::asio::awaitable<Result<std::string>> next() override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, interval_);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return net::sse_event("tick");
  }

 private:
  std::shared_ptr<std::atomic<int>> open_;
  std::chrono::milliseconds interval_;
};

}  // namespace tessora::testing
