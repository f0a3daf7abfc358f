#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norv/audit/rest/runtime/runtime.hpp"
#include "norv/audit/rest/runtime/rw_lock.hpp"
#include "norv/audit/rest/runtime/semaphore.hpp"
#include "norv/core/failure.hpp"

namespace {

namespace rt = norv::audit::runtime;

TEST(Semaphore, HandsFreedPermitsToTheOldestWaiterFirst) {
  rt::Runtime runtime;
  rt::Semaphore permits(2);
  std::vector<int> order;
  auto task = [&](int id) -> asio::awaitable<void> {
    auto permit = co_await permits.acquire();
    order.push_back(id);
    for (int i = 0; i < 3; ++i) co_await rt::yield_now();
  };
  runtime.block_on([&]() -> asio::awaitable<void> {
    for (int id = 0; id < 5; ++id) rt::spawn_detached(co_await asio::this_coro::executor, task(id));
    co_await rt::yield_now();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(permits.waiting(), 3u);
    while (order.size() < 5) co_await rt::yield_now();
    for (int i = 0; i < 5; ++i) co_await rt::yield_now();
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(permits.available(), 2u);
}

TEST(RwLock, ReadersShareAndAReaderAfterAWaitingWriterWaitsForIt) {
  rt::Runtime runtime;
  rt::RwLock<std::string> lock("old");
  std::vector<std::string> seen;
  auto reader = [&](int hold) -> asio::awaitable<void> {
    auto value = co_await lock.read();
    seen.push_back("read " + *value);
    for (int i = 0; i < hold; ++i) co_await rt::yield_now();
  };
  auto writer = [&]() -> asio::awaitable<void> {
    auto value = co_await lock.write();
    seen.push_back("write");
    co_await rt::yield_now();
    *value = "new";
  };
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    rt::spawn_detached(ex, reader(5));
    rt::spawn_detached(ex, reader(5));
    rt::spawn_detached(ex, writer());
    rt::spawn_detached(ex, reader(0));
    for (int i = 0; i < 20; ++i) co_await rt::yield_now();
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"read old", "read old", "write", "read new"}));
}

TEST(Runtime, AnInternalFailureEndsOnlyItsTaskAndOtherExceptionsLeaveBlockOn) {
  rt::Runtime runtime;
  bool other_finished = false;
  // Named, so that their captures outlive the coroutines.
  auto failing = []() -> asio::awaitable<void> {
    norv::fail("broken");
    co_return;
  };
  auto other = [&]() -> asio::awaitable<void> {
    co_await rt::yield_now();
    other_finished = true;
  };
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    rt::spawn_detached(ex, failing());
    rt::spawn_detached(ex, other());
    for (int i = 0; i < 3; ++i) co_await rt::yield_now();
  }());
  EXPECT_TRUE(other_finished);

  EXPECT_THROW(runtime.block_on([]() -> asio::awaitable<int> {
    throw std::runtime_error("out");
    co_return 1;
  }()),
               std::runtime_error);
}

TEST(Runtime, AbandonedWaitersAreDestroyedWithoutRunning) {
  bool resumed = false;
  int destroyed = 0;
  struct Counted {
    int* count;
    ~Counted() { ++*count; }
  };
  {
    rt::Runtime runtime;
    rt::Semaphore permits(0);
    rt::RwLock<int> lock(0);
    auto held = std::make_shared<std::optional<rt::RwLock<int>::WriteGuard>>();
    auto wants_permit = [&]() -> asio::awaitable<void> {
      Counted c{&destroyed};
      auto p = co_await permits.acquire();
      resumed = true;
    };
    auto wants_lock = [&]() -> asio::awaitable<void> {
      Counted c{&destroyed};
      auto r = co_await lock.read();
      resumed = true;
    };
    runtime.block_on([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      held->emplace(co_await lock.write());
      rt::spawn_detached(ex, wants_permit());
      rt::spawn_detached(ex, wants_lock());
      co_await rt::yield_now();
    }());
    permits.abandon_waiters();
    lock.abandon_waiters();
    held->reset();
  }
  EXPECT_FALSE(resumed);
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
