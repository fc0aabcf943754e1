// The suspended-task queue behind the asynchronous mutex, event and once-filled cell: tasks
// wait in arrival order without blocking a thread, and a task that is cancelled while it waits
// (its request went away) leaves the queue instead of being woken later.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/in_flight.hpp"

namespace tessora::runtime::detail {

// A suspended task: how to resume it, and the executor to resume it on.
struct WakeHandler {
  template <class Handler>
  explicit WakeHandler(Handler handler)
      : executor(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                     boost::asio::execution::outstanding_work.tracked)),
        resume(std::move(handler)) {}

  boost::asio::any_io_executor executor;  // counts as work: its context keeps running for us
  boost::asio::any_completion_handler<void(boost::system::error_code)> resume;
  // Taken when the waiter leaves its queue, under the queue's lock, and held until it has been
  // posted: a waker on a thread of its own (the picker thread, a pool thread) unlocks before it
  // posts, and the context must not be destroyed in between.
  InFlight in_flight;
};

// Resumes a waiter on its own executor, never inline, so that the waker holds no lock of the
// waiter's while it runs.
void wake(WakeHandler handler, boost::system::error_code ec = {});

// A waiter still queued when its context is destroyed must never be woken: a thread of its own
// that may wake waiters ends before the contexts they wait on go.
class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  static std::shared_ptr<WaitQueue> create() { return std::shared_ptr<WaitQueue>(new WaitQueue()); }

  // The lock that guards the queue and the owner's own state.
  std::mutex& mutex() { return mutex_; }

  // Queues a waiter; call with `mutex()` held. When the waiter's task is cancelled before it
  // is popped, it leaves the queue and resumes with operation_aborted.
  void push(WakeHandler handler);
  // Takes the longest-waiting waiter, counted in flight in its context; call with `mutex()`
  // held, wake it after unlocking.
  std::optional<WakeHandler> pop_front();
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    WakeHandler handler;
    bool queued = true;
  };
  WaitQueue() = default;
  // Marks an entry taken off the queue and counts its waiter in flight; call with `mutex()` held.
  static WakeHandler leave(Entry& entry);

  std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> entries_;
};

}  // namespace tessora::runtime::detail
