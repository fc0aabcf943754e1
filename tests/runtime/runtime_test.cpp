#include "runtime/runtime.hpp"

#include "runtime/oneshot.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using tessora::Result;
using tessora::runtime::BlockingPool;
using tessora::runtime::Runtime;
using tessora::runtime::spawn_blocking;
namespace asio = boost::asio;

namespace {

std::unique_ptr<Runtime> make_runtime() {
  auto rt = Runtime::build(2);
  EXPECT_TRUE(rt);
  return std::move(rt).value();
}

TEST(Runtime, BlockOnReturnsTheMainTaskValue) {
  auto rt = make_runtime();
  auto task = []() -> asio::awaitable<int> { co_return 7; };
  EXPECT_EQ(rt->block_on(task()), 7);
}

TEST(Runtime, BlockingJobsReportValuesAndFailures) {
  auto rt = make_runtime();
  auto task = []() -> asio::awaitable<void> {
    auto plain = co_await spawn_blocking([] { return 41 + 1; });
    EXPECT_TRUE(plain);
    EXPECT_EQ(*plain, 42);

    auto passed = co_await spawn_blocking([]() -> Result<int> { return tessora::Error::msg("bad"); });
    EXPECT_FALSE(passed);
    EXPECT_EQ(passed.error().message(), "bad");

    auto thrown = co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message(), "task panicked");

    auto nothing = co_await spawn_blocking([] {});
    EXPECT_TRUE(nothing);
  };
  rt->block_on(task());
}

// A job that blocks (a dialog waiting for the user) must not hold up the others, even when
// every existing thread is taken.
TEST(BlockingPool, GrowsWhenJobsWait) {
  BlockingPool pool(64, 200ms);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> blocked{0};
  for (int i = 0; i < 8; ++i) {
    pool.submit([&, released] {
      ++blocked;
      released.wait();
    });
  }
  std::promise<void> quick;
  pool.submit([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
}

TEST(BlockingPool, IdleThreadsRetire) {
  BlockingPool pool(8, 50ms);
  std::promise<void> done;
  pool.submit([&] { done.set_value(); });
  done.get_future().wait();
  for (int i = 0; i < 100 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
}

// A job dropped without running (its pool torn down) resumes its waiter with "task was cancelled".
TEST(Runtime, DroppedJobReadsAsCancelled) {
  asio::io_context ctx;
  std::string seen;
  auto handler = [&](Result<int> r) { seen = r ? "ran" : r.error().message(); };
  {
    tessora::runtime::detail::Completion<decltype(handler), Result<int>> never_run(handler);
  }
  ctx.run();
  EXPECT_EQ(seen, "task was cancelled");
}

}  // namespace

// A thread of its own (the file picker's) wakes a task, whose owner destroys the runtime as
// soon as the task is done: the runtime must wait until the waking thread has let go of it.
TEST(Runtime, GoesAwayRightAfterATaskWokenFromAnotherThread) {
  for (int round = 0; round < 200; ++round) {
    auto rt = make_runtime();
    auto [sender, receiver] = tessora::runtime::make_oneshot<int>();
    auto done = std::make_shared<std::promise<std::optional<int>>>();
    auto got = done->get_future();
    asio::co_spawn(rt->executor(), [done, receiver = std::move(receiver)]() mutable -> asio::awaitable<void> {
      done->set_value(co_await receiver.receive());
    }, asio::detached);
    std::thread waker([sender = std::move(sender)]() mutable { sender.send(42); });
    ASSERT_EQ(got.get(), std::optional<int>(42));
    rt.reset();
    waker.join();
  }
}
