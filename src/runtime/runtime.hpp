// The asynchronous runtime: an io_context run by worker threads for connections, timers and
// handlers, a blocking pool for long jobs, and `block_on` to drive a main task on the calling
// thread (which in window mode is also the thread that owns the window).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/in_flight.hpp"

namespace tessora::runtime {

namespace asio = boost::asio;

class Runtime {
 public:
  // Builds a runtime with `workers` threads (0: one per core, at least 2).
  static Result<std::unique_ptr<Runtime>> build(unsigned workers = 0);
  // Stops the workers, joins them, and waits for blocking jobs that still have to deliver a
  // result into this runtime (they keep running to the end, as nothing can interrupt them).
  ~Runtime();

  asio::io_context& context() { return workers_ctx_; }
  asio::any_io_executor executor() { return workers_ctx_.get_executor(); }

  // Runs a coroutine on the calling thread until it completes and returns its value. Other
  // tasks it spawns onto `executor()` run on the worker threads.
  template <class T>
  T block_on(asio::awaitable<T> task);

 private:
  Runtime() = default;
  asio::io_context workers_ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  asio::io_context main_ctx(1);
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(main_ctx, std::move(task), [&](std::exception_ptr e) {
      failure = e;
      value.emplace(true);
    });
  } else {
    asio::co_spawn(main_ctx, std::move(task), [&](std::exception_ptr e, T v) {
      failure = e;
      if (!e) value.emplace(std::move(v));
    });
  }
  main_ctx.run();
  wait_for_blocking_deliveries(main_ctx);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

namespace detail {
template <class F>
using JobResult = std::invoke_result_t<F&>;

template <class R>
struct ToResult {
  using type = Result<R>;
};
template <class R>
struct ToResult<Result<R>> {
  using type = Result<R>;
};
template <>
struct ToResult<void> {
  using type = Result<void>;
};

// Delivers a blocking job's result to the waiting coroutine exactly once: with the value when
// the job ran, or "task was cancelled" when the job was dropped without running.
template <class Handler, class Out>
class Completion {
 public:
  explicit Completion(Handler h)
      : handler_(std::move(h)), in_flight_(asio::get_associated_executor(*handler_)) {}
  Completion(const Completion&) = delete;
  ~Completion() {
    if (handler_) finish(Out(Error::cancelled()));
  }
  void finish(Out out) {
    {
      auto h = std::move(*handler_);
      handler_.reset();
      auto ex = asio::get_associated_executor(h);
      asio::dispatch(ex, [h = std::move(h), out = std::move(out)]() mutable {
        std::move(h)(std::move(out));
      });
    }  // the handler's executor (a strand of the context) is released here, before the context may go
    in_flight_.release();  // only now may the context go away
  }

 private:
  std::optional<Handler> handler_;
  InFlight in_flight_;
};
}  // namespace detail

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own executor with
// the job's result as a Result<>: a job returning Result<R> passes it through, one returning R
// is wrapped, and a job that throws reads as "task panicked". A job that is never run because
// the pool went away reads as "task was cancelled".
//
// Write the job into a named local and pass it with std::move:
//   auto job = [path] { ... };
//   auto r = co_await spawn_blocking(std::move(job));
// g++ 12 destroys a temporary lambda with non-trivial captures twice when it is written inside
// the co_await expression itself (a double free).
template <class F>
auto spawn_blocking(F job, BlockingPool& pool = default_blocking_pool())
    -> asio::awaitable<typename detail::ToResult<detail::JobResult<F>>::type> {
  using R = detail::JobResult<F>;
  using Out = typename detail::ToResult<R>::type;
  auto initiate = [&pool, job = std::move(job)](auto handler) mutable {
    using C = detail::Completion<decltype(handler), Out>;
    auto completion = std::make_shared<C>(std::move(handler));
    pool.submit([completion, job = std::move(job)]() mutable {
      Out out = [&]() -> Out {
        try {
          if constexpr (std::is_void_v<R>) {
            job();
            return Out{};
          } else {
            return Out(job());
          }
        } catch (...) {
          return Out(Error::panicked());
        }
      }();
      completion->finish(std::move(out));
    });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(Out)>(std::move(initiate),
                                                                         asio::use_awaitable);
}

}  // namespace tessora::runtime
