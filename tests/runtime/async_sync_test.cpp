/*
 * Checks the coroutine mutex and event on an io_context driven by the test's own thread, so plain
 * counters and vectors need no locking. Two tests first use poll() to bring their tasks to the
 * point where they wait, confirm that none got through, then release them and let run() finish.
 * The cancellation test orders its steps by timers instead.
 */
#include "runtime/async_sync.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using tessora::runtime::AsyncEvent;
using tessora::runtime::AsyncLock;
using tessora::runtime::AsyncMutex;
namespace asio = boost::asio;

namespace {

// One thread, so that the order in which tasks start is the order in which they queue.
TEST(AsyncMutex, HandsTheLockOnInArrivalOrder) {
  asio::io_context ctx;
  AsyncMutex mutex;
  std::vector<int> order;
  // Held before any task starts, so all four have to queue.
  AsyncLock first = mutex.try_lock();
  ASSERT_TRUE(first.owns_lock());
  EXPECT_FALSE(mutex.try_lock().owns_lock());
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value because the loop has moved on when the task runs. The lambda itself
    // goes to co_spawn, which keeps it, and so its captures, alive as long as the coroutine.
    asio::co_spawn(ctx, [&, i]() -> asio::awaitable<void> {
      AsyncLock held = co_await mutex.lock();
      order.push_back(i);
      // Yield while holding it: nobody else may get in meanwhile.
      auto ex = co_await asio::this_coro::executor;
      co_await asio::post(ex, asio::use_awaitable);
      order.push_back(i);
    }, asio::detached);
  }
  ctx.poll();
  EXPECT_TRUE(order.empty());
  first.unlock();
  ctx.run();
  // Equal neighbours show that each task kept the lock across its yield; a second task let in
  // meanwhile would give something like 0, 1, 0, 1.
  EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_FALSE(mutex.is_locked());
}

// A waiter whose task is cancelled leaves the line and never receives the lock.
TEST(AsyncMutex, CancelledWaiterLeavesTheLine) {
  asio::io_context ctx;
  AsyncMutex mutex;
  AsyncLock first = mutex.try_lock();
  std::vector<std::string> seen;
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(ctx, 20ms);
    // `||` finishes with the first branch to succeed and cancels the other. The mutex stays held
    // until 60 ms and the timer fires at 20 ms, so the index is 1 and the lock wait is cancelled.
    auto won = co_await (mutex.lock() || timer.async_wait(asio::use_awaitable));
    seen.push_back(won.index() == 0 ? "impatient got the lock" : "impatient gave up");
  }, asio::detached);
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
    // Queues behind the impatient task; if that one kept its place, the unlock at 60 ms would hand
    // the lock to a task that no longer waits.
    AsyncLock held = co_await mutex.lock();
    seen.push_back("patient got the lock");
  }, asio::detached);
  asio::steady_timer release(ctx, 60ms);
  release.async_wait([&](auto) { first.unlock(); });
  ctx.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"impatient gave up", "patient got the lock"}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncEvent, WakesEarlierAndLaterWaiters) {
  asio::io_context ctx;
  AsyncEvent event;
  int passed = 0;
  // A named lambda that outlives every run, because the coroutines reach their captures through
  // it.
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await event.wait();
    ++passed;
  };
  asio::co_spawn(ctx, waiter(), asio::detached);
  asio::co_spawn(ctx, waiter(), asio::detached);
  ctx.poll();
  EXPECT_EQ(passed, 0);
  event.set();
  ctx.run();
  EXPECT_EQ(passed, 2);
  // A run() that ended for lack of work leaves the context stopped, and the next run() would
  // return at once without this.
  ctx.restart();
  asio::co_spawn(ctx, waiter(), asio::detached);
  ctx.run();
  // The event stays set, so a waiter arriving later passes without another set().
  EXPECT_EQ(passed, 3);
  EXPECT_TRUE(event.is_set());
}

}  // namespace
