#include "runtime/wait_queue.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace tessora::runtime::detail {

namespace asio = boost::asio;

void wake(WakeHandler handler, boost::system::error_code ec) {
  // Once the post is queued, the woken task can finish and its owner destroy the context at
  // once, while this thread is still inside the post and has yet to let go of the executor's
  // work count; so the context counts this delivery until both are done.
  InFlight in_flight = handler.in_flight ? std::move(handler.in_flight) : InFlight(handler.executor);
  {
    const auto ex = std::move(handler.executor);
    asio::post(ex, [h = std::move(handler.resume), ec]() mutable { std::move(h)(ec); });
  }
}

WakeHandler WaitQueue::leave(Entry& entry) {
  entry.queued = false;
  entry.handler.in_flight = InFlight(entry.handler.executor);
  return std::move(entry.handler);
}

void WaitQueue::push(WakeHandler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler.resume);
  auto entry = std::make_shared<Entry>(Entry{std::move(handler)});
  entries_.push_back(entry);
  if (!slot.is_connected()) return;
  // The handler stays in the slot after the waiter was woken normally, so it holds the queue
  // weakly and checks under the lock that its entry is still waiting.
  std::weak_ptr<WaitQueue> weak = weak_from_this();
  slot.assign([weak, entry](asio::cancellation_type) {
    auto queue = weak.lock();
    if (!queue) return;
    std::unique_lock lock(queue->mutex_);
    if (!entry->queued) return;
    queue->entries_.remove(entry);
    WakeHandler h = leave(*entry);
    lock.unlock();
    wake(std::move(h), asio::error::operation_aborted);
  });
}

std::optional<WakeHandler> WaitQueue::pop_front() {
  if (entries_.empty()) return std::nullopt;
  auto entry = std::move(entries_.front());
  entries_.pop_front();
  return leave(*entry);
}

}  // namespace tessora::runtime::detail
