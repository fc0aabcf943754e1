/*
 * Runs submitted jobs on detached threads that are started on demand, up to a limit. One mutex
 * guards the job queue and the thread counts, and is released while a job runs.
 */
#include "runtime/blocking_pool.hpp"

#include <thread>

namespace tessora::runtime {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Detached threads cannot be joined, so the count stands in for joining. Workers look at
  // stopping_ only when the queue is empty, so queued jobs still run.
  all_exited_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A notified thread counts as idle until it has the mutex again. With one idle thread, a first
  // job wakes it; a second arriving before then makes 2 jobs against 1 idle, so a thread is
  // started.
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker_loop(); }).detach();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, keep_alive_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long: retire
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // drop captured state outside the lock
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) all_exited_.notify_all();
}

BlockingPool& default_blocking_pool() {
  static BlockingPool pool;
  return pool;
}

}  // namespace tessora::runtime
