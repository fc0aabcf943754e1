// Locks and signals for tasks: waiting suspends the task instead of blocking its thread, and
// waiters are served in arrival order. A task cancelled while it waits leaves the line (the
// wait throws operation_aborted, as every cancelled asynchronous operation does).
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_queue.hpp"

namespace tessora::runtime {

namespace asio = boost::asio;

namespace detail {
template <class Enqueue>
struct SuspendInitiation {
  Enqueue* enqueue;
  template <class Handler>
  void operator()(Handler handler) const { (*enqueue)(WakeHandler(std::move(handler))); }
};

// Suspends the calling task until `enqueue` (given the task's wake handler) or a cancellation
// wakes it. `enqueue` must be a named local of the caller: the initiation only points at it,
// since g++ 12 destroys captures of initiation objects twice inside awaitables.
template <class Enqueue>
asio::awaitable<void> suspend(Enqueue& enqueue) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      SuspendInitiation<Enqueue>{&enqueue}, asio::use_awaitable);
}
}  // namespace detail

class AsyncMutex;

// Holds an AsyncMutex until destroyed or unlocked; movable.
class AsyncLock {
 public:
  AsyncLock() = default;
  AsyncLock(AsyncLock&& other) noexcept : state_(std::move(other.state_)) {}
  AsyncLock& operator=(AsyncLock&& other) noexcept;
  ~AsyncLock() { unlock(); }
  bool owns_lock() const { return state_ != nullptr; }
  void unlock();

 private:
  friend class AsyncMutex;
  struct State;
  explicit AsyncLock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class AsyncMutex {
 public:
  AsyncMutex();
  // Waits for the lock; the unlocking holder hands it straight to the longest waiter.
  asio::awaitable<AsyncLock> lock();
  // The lock when it is free now, else an empty guard.
  AsyncLock try_lock();
  bool is_locked() const;

 private:
  std::shared_ptr<AsyncLock::State> state_;
};

// A signal that is set once and then stays set; every waiter, earlier or later, passes.
class AsyncEvent {
 public:
  AsyncEvent();
  void set();
  bool is_set() const;
  asio::awaitable<void> wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessora::runtime
