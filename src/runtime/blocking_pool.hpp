// A pool of threads for blocking jobs (file reads, model conversion, native dialogs).
// It grows whenever a job arrives and no thread is idle, so a job that blocks for minutes
// (a dialog waiting for the user) never starves the others; idle threads retire after a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tessora::runtime {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();  // waits for queued jobs to finish
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job. A job must not throw; wrap it if it may.
  void submit(std::function<void()> job);

  std::size_t thread_count() const;

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_exited_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
};

// The process-wide pool that `spawn_blocking` uses.
BlockingPool& default_blocking_pool();

}  // namespace tessora::runtime
