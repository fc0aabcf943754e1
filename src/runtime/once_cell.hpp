// A value that is computed at most once when the computation succeeds: the first reader of an
// empty cell runs a fill, readers arriving meanwhile wait in order, a success is kept for the
// cell's life and a failure is not (the next waiting reader, or a later one, tries again).
//
// The fill runs as a task of its own, so a reader that goes away while waiting (its request
// was dropped) does not stop it: a success is still stored for the next reader.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "runtime/async_sync.hpp"

namespace tessora::runtime {

template <class T>
class OnceCell {
 public:
  OnceCell() : state_(std::make_shared<State>()) {}
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The stored value, if a fill has succeeded or an offer was taken.
  std::optional<T> get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Stores `value` only when the cell is empty and no fill is running; returns whether it did.
  bool offer(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->value || state_->filling) return false;
    state_->value.emplace(std::move(value));
    return true;
  }

  // The stored value, or the outcome of a fill run by this reader. `fill` is a callable
  // returning asio::awaitable<Result<T>>; it is called at most once, and only when this reader
  // gets its turn and finds the cell still empty.
  template <class Fill>
  asio::awaitable<Result<T>> get_or_fill(Fill fill) {
    auto state = state_;
    if (auto value = get()) co_return std::move(*value);
    AsyncLock turn = co_await state->fill_turn.lock();
    {
      std::lock_guard lock(state->mutex);
      if (state->value) co_return *state->value;
      state->filling = true;
    }
    auto outcome = std::make_shared<Outcome>();
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, run_fill(state, std::move(turn), std::move(fill), outcome), asio::detached);
    co_await outcome->ready.wait();
    co_return std::move(*outcome->result);
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::optional<T> value;
    bool filling = false;
    AsyncMutex fill_turn;  // one fill at a time, readers in arrival order
  };
  struct Outcome {
    std::optional<Result<T>> result;
    AsyncEvent ready;
  };

  template <class Fill>
  static asio::awaitable<void> run_fill(std::shared_ptr<State> state, AsyncLock turn, Fill fill,
                                        std::shared_ptr<Outcome> outcome) {
    std::optional<Result<T>> result;
    try {
      auto filled = co_await fill();
      result.emplace(std::move(filled));
    } catch (...) {
      result.emplace(Error::panicked());
    }
    {
      std::lock_guard lock(state->mutex);
      if (result->ok()) state->value.emplace(result->value());
      state->filling = false;
    }
    outcome->result = std::move(result);
    outcome->ready.set();
    turn.unlock();  // only now may the next reader look at the cell
  }

  std::shared_ptr<State> state_;
};

}  // namespace tessora::runtime
