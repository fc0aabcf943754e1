// A one-shot channel from any thread to one waiting task: the sender sends at most one value;
// a sender dropped without sending closes the channel, and the sender can see that the
// receiver has gone (so that it need not make a value nobody will take).
//
//   auto [reply, answer] = runtime::make_oneshot<Result<Paths>>();
//   worker.post(std::move(reply));              // another thread: reply.send(...)
//   std::optional<Result<Paths>> got = co_await answer.receive();   // nullopt: closed unanswered
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/async_sync.hpp"

namespace tessora::runtime {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;  // guarded by mutex
  AsyncEvent done;         // set once: a value was sent, or the sender went without one
  std::atomic<bool> receiver_gone{false};
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // True once the receiver has been dropped: a value sent now is thrown away.
  bool receiver_gone() const { return state_ && state_->receiver_gone.load(std::memory_order_acquire); }

  void send(T value) {
    auto state = std::move(state_);
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->value.emplace(std::move(value));
    }
    state->done.set();
  }

 private:
  void close() {
    if (auto state = std::move(state_)) state->done.set();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  ~OneShotReceiver() {
    if (state_) state_->receiver_gone.store(true, std::memory_order_release);
  }

  // The value, or none when the sender went without sending. Cancellable.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    co_await state->done.wait();
    std::lock_guard lock(state->mutex);
    co_return std::move(state->value);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace tessora::runtime
