#include "runtime/once_cell.hpp"

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <future>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using tessora::Error;
using tessora::Result;
using tessora::runtime::OnceCell;
using tessora::runtime::Runtime;
using tessora::runtime::spawn_blocking;
namespace asio = boost::asio;

namespace {

// co_spawn needs a default-constructible value; Result has none, so deliver it through a promise.
template <class T>
std::future<Result<T>> spawn_result(asio::any_io_executor ex, asio::awaitable<Result<T>> task) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  asio::co_spawn(ex, [promise, task = std::move(task)]() mutable -> asio::awaitable<void> {
    auto r = co_await std::move(task);
    promise->set_value(std::move(r));
  }, asio::detached);
  return future;
}

struct Fixture : ::testing::Test {
  std::unique_ptr<Runtime> rt = std::move(Runtime::build(4)).value();
  OnceCell<int> cell;
  std::atomic<int> fills{0};

  // A fill that takes a while on the blocking pool; the n-th fill (from 1) gives outcomes[n-1].
  auto slow_fill(std::vector<Result<int>> outcomes, std::chrono::milliseconds delay = 50ms) {
    return [this, outcomes, delay]() -> asio::awaitable<Result<int>> {
      int n = ++fills;
      auto r = co_await spawn_blocking([&outcomes, n, delay]() -> Result<int> {
        std::this_thread::sleep_for(delay);
        return outcomes.at(static_cast<std::size_t>(n - 1));
      });
      co_return r;
    };
  }

  // Runs `readers` concurrent readers on the workers and returns what each got.
  template <class Fill>
  std::vector<Result<int>> read_concurrently(int readers, Fill fill) {
    std::vector<std::future<Result<int>>> pending;
    for (int i = 0; i < readers; ++i) {
      pending.push_back(spawn_result(rt->executor(), cell.get_or_fill(fill)));
    }
    std::vector<Result<int>> out;
    for (auto& p : pending) out.push_back(p.get());
    return out;
  }
};

TEST_F(Fixture, ConcurrentReadersShareOneFill) {
  auto got = read_concurrently(8, slow_fill({42}));
  for (auto& r : got) {
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
  }
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(cell.get(), 42);
  // A later reader takes the stored value without filling.
  auto later = read_concurrently(1, slow_fill({}));
  EXPECT_EQ(*later[0], 42);
  EXPECT_EQ(fills, 1);
}

// The failed fill's error goes only to the reader that ran it; the next reader fills again.
TEST_F(Fixture, FailedFillIsNotKept) {
  auto got = read_concurrently(4, slow_fill({Error::msg("first try failed"), 7}));
  int failures = 0;
  for (auto& r : got) {
    if (!r) {
      ++failures;
      EXPECT_EQ(r.error().message(), "first try failed");
    } else {
      EXPECT_EQ(*r, 7);
    }
  }
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(fills, 2);
}

TEST_F(Fixture, FailureLeavesTheCellEmptyForLaterReaders) {
  auto first = read_concurrently(1, slow_fill({Error::msg("no"), 5}, 1ms));
  EXPECT_FALSE(first[0]);
  EXPECT_FALSE(cell.get());
  auto second = read_concurrently(1, slow_fill({Error::msg("no"), 5}, 1ms));
  EXPECT_EQ(*second[0], 5);
}

TEST_F(Fixture, AThrowingFillReadsAsPanicked) {
  auto got = read_concurrently(1, []() -> asio::awaitable<Result<int>> {
    throw std::runtime_error("boom");
    co_return 1;
  });
  ASSERT_FALSE(got[0]);
  EXPECT_EQ(got[0].error().message(), "task panicked");
  EXPECT_FALSE(cell.get());
}

TEST_F(Fixture, OfferStoresOnlyIntoAnIdleEmptyCell) {
  EXPECT_TRUE(cell.offer(1));
  EXPECT_FALSE(cell.offer(2));
  EXPECT_EQ(cell.get(), 1);

  OnceCell<int> busy;
  std::atomic<bool> started{false};
  auto reader = spawn_result(rt->executor(), busy.get_or_fill([&]() -> asio::awaitable<Result<int>> {
    started = true;
    auto r = co_await spawn_blocking([] { std::this_thread::sleep_for(50ms); return 10; });
    co_return r;
  }));
  while (!started) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(busy.offer(3));  // a fill is running
  EXPECT_EQ(*reader.get(), 10);
  EXPECT_EQ(busy.get(), 10);
}

// A reader that stops waiting does not stop the fill: its success is kept, its failure not.
TEST_F(Fixture, ReaderThatGoesAwayLeavesTheFillRunning) {
  for (bool succeed : {true, false}) {
    OnceCell<int> local;
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    // The first fill's job is held until the reader has gone: a sleep instead would race the
    // timer on a loaded machine (sanitizers, every core busy).
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    auto fill = [&]() -> asio::awaitable<Result<int>> {
      bool first = ++runs == 1;
      auto r = co_await spawn_blocking([&, first]() -> Result<int> {
        if (first) opened.wait();
        finished = true;
        if (!succeed) return Error::msg("failed");
        return 99;
      });
      co_return r;
    };
    // On the workers, not in block_on: block_on would also wait for the detached fill. On a
    // strand, as the two branches of "||" and their cancellation must not run in parallel.
    std::promise<std::size_t> winner;
    asio::co_spawn(asio::make_strand(rt->executor()), [&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer timer(ex, 10ms);
      auto won = co_await (local.get_or_fill(fill) || timer.async_wait(asio::use_awaitable));
      winner.set_value(won.index());
    }, asio::detached);
    EXPECT_EQ(winner.get_future().get(), 1u) << "the timer should win";
    EXPECT_FALSE(finished);
    gate.set_value();
    for (int i = 0; i < 400 && !finished; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(finished);
    if (succeed) {
      // The job has finished; its result reaches the cell once a worker runs the fill on.
      for (int i = 0; i < 400 && !local.get(); ++i) std::this_thread::sleep_for(5ms);
      EXPECT_EQ(local.get(), 99);
    } else {
      // A new reader waits its turn behind the failed fill, finds the cell empty and fills again.
      EXPECT_FALSE(local.get());
      EXPECT_FALSE(spawn_result(rt->executor(), local.get_or_fill(fill)).get());
      EXPECT_EQ(runs, 2);
    }
  }
}

}  // namespace
