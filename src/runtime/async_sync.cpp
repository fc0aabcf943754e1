/*
 * Implements a mutex and a one-way event whose waiters are suspended tasks rather than blocked
 * threads. Both keep a flag and a wait queue in shared state, and the queue's own mutex guards the
 * two together. A waiting task either finds the flag in its favour and is woken at once, or leaves
 * its handler in the queue for release() or set() to wake.
 */
#include "runtime/async_sync.hpp"

#include <vector>

namespace tessora::runtime {

struct AsyncLock::State {
  std::shared_ptr<detail::WaitQueue> queue = detail::WaitQueue::create();
  bool locked = false;  // guarded by queue->mutex()

  // Passes the lock to the next waiter, or frees it.
  void release() {
    std::unique_lock lock(queue->mutex());
    auto next = queue->pop_front();
    if (!next) {
      locked = false;
      return;
    }
    // locked stays true during the handover, so neither try_lock() nor a newly arriving task can
    // get in ahead of the chosen waiter.
    lock.unlock();
    detail::wake(std::move(*next));
  }
};

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncLock::unlock() {
  // Moving the pointer out first leaves this guard empty, so a second unlock() or the destructor
  // releases nothing.
  if (auto state = std::move(state_)) state->release();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<AsyncLock::State>()) {}

asio::awaitable<AsyncLock> AsyncMutex::lock() {
  // This copy keeps the state alive while the task waits, even if the AsyncMutex is destroyed
  // meanwhile.
  auto state = state_;
  auto enqueue = [state](detail::WakeHandler handler) {
    std::unique_lock lock(state->queue->mutex());
    // Checking and queuing happen under one mutex hold; otherwise a release in between would find
    // no waiter, and this task would sleep on a free lock.
    if (state->locked) {
      state->queue->push(std::move(handler));
      return;
    }
    state->locked = true;
    lock.unlock();
    detail::wake(std::move(handler));
  };
  co_await detail::suspend(enqueue);
  // Woken without an error: the lock is ours, handed over by its last holder.
  co_return AsyncLock(state);
}

AsyncLock AsyncMutex::try_lock() {
  std::lock_guard lock(state_->queue->mutex());
  if (state_->locked) return {};
  state_->locked = true;
  return AsyncLock(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->queue->mutex());
  return state_->locked;
}

struct AsyncEvent::State {
  std::shared_ptr<detail::WaitQueue> queue = detail::WaitQueue::create();
  bool set = false;  // guarded by queue->mutex()
};

AsyncEvent::AsyncEvent() : state_(std::make_shared<State>()) {}

void AsyncEvent::set() {
  std::unique_lock lock(state_->queue->mutex());
  state_->set = true;
  // Handlers are collected under the mutex and woken after it is released, so none is delivered
  // with the queue locked.
  std::vector<detail::WakeHandler> waiters;
  while (auto next = state_->queue->pop_front()) waiters.push_back(std::move(*next));
  lock.unlock();
  for (auto& w : waiters) detail::wake(std::move(w));
}

bool AsyncEvent::is_set() const {
  std::lock_guard lock(state_->queue->mutex());
  return state_->set;
}

asio::awaitable<void> AsyncEvent::wait() {
  auto state = state_;
  auto enqueue = [state](detail::WakeHandler handler) {
    std::unique_lock lock(state->queue->mutex());
    if (!state->set) {
      state->queue->push(std::move(handler));
      return;
    }
    lock.unlock();
    detail::wake(std::move(handler));
  };
  co_await detail::suspend(enqueue);
}

}  // namespace tessora::runtime
