// Deliveries into an execution context from threads of their own (blocking jobs, wakers of
// waiting tasks): the context counts them, and whoever destroys it waits until none is left,
// so that no thread posts into freed memory.
#pragma once

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace tessora::runtime {

namespace asio = boost::asio;

// Counts the deliveries still to be made into one execution context.
class InFlightJobs : public asio::execution_context::service {
 public:
  using key_type = InFlightJobs;
  static inline asio::execution_context::id id;
  explicit InFlightJobs(asio::execution_context& ctx) : service(ctx) {}

  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  // Waits until every delivery has been made (or dropped).
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  void shutdown() override {}
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

// One delivery counted in flight in its context, from construction until release or
// destruction. Take it while the context is certainly alive.
class InFlight {
 public:
  InFlight() = default;
  template <class Executor>
  explicit InFlight(const Executor& ex)
      : jobs_(&asio::use_service<InFlightJobs>(asio::query(ex, asio::execution::context))) {
    jobs_->add();
  }
  InFlight(InFlight&& other) noexcept : jobs_(std::exchange(other.jobs_, nullptr)) {}
  InFlight& operator=(InFlight&& other) noexcept {
    if (this != &other) {
      release();
      jobs_ = std::exchange(other.jobs_, nullptr);
    }
    return *this;
  }
  ~InFlight() { release(); }

  explicit operator bool() const { return jobs_ != nullptr; }
  // The delivery is made: the context may go away now.
  void release() {
    if (auto* jobs = std::exchange(jobs_, nullptr)) jobs->done();
  }

 private:
  InFlightJobs* jobs_ = nullptr;
};

// Waits until every delivery into `ctx` has been made (or dropped). Whoever destroys an
// execution context calls it first, after the context has stopped.
inline void wait_for_blocking_deliveries(asio::execution_context& ctx) {
  asio::use_service<InFlightJobs>(ctx).wait_idle();
}

}  // namespace tessora::runtime
