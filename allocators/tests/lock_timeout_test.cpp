#include <signal.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "norv/allocators/buddy.hpp"
#include "norv/testing/child_process.hpp"
#include "norv/testing/wait_limit.hpp"

namespace norv::buddy {
namespace {

using namespace std::chrono_literals;
using norv::testing::ScopedWaitLimit;
using norv::testing::time_of;

constexpr std::uint64_t kBlock = 64;
constexpr std::uint64_t kData = 16 * kBlock;
constexpr std::uint64_t kTotal = 2 * kData;

// A region shared with forked children, as the arena's mapping is.
class DeadHolder : public ::testing::Test {
 protected:
  DeadHolder()
      : region_(::mmap(nullptr, kTotal, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)),
        buddy_(BuddyAllocator::initialize(region_, kTotal, kBlock).value()),
        holding_(norv::testing::map_shared<std::atomic<bool>>()) {}
  ~DeadHolder() override {
    norv::testing::unmap_shared(holding_);
    ::munmap(region_, kTotal);
  }

  // A child takes the lock and is killed while it holds it.
  void kill_a_holder() {
    pid_t holder = norv::testing::spawn([this] {
      ExclusiveLock lock(buddy_);
      holding_->store(lock.held());
      for (;;) ::pause();
      return 0;
    });
    ASSERT_TRUE(norv::testing::eventually([this] { return holding_->load(); }));
    ::kill(holder, SIGKILL);
    ASSERT_EQ(norv::testing::wait_for_exit(holder), 128 + SIGKILL);
  }

  std::uint8_t lock_byte() const { return __atomic_load_n(static_cast<std::uint8_t*>(region_) + 8, __ATOMIC_ACQUIRE); }

  void* region_;
  BuddyAllocator buddy_;
  std::atomic<bool>* holding_;
};

TEST_F(DeadHolder, AllocateAndFreeGiveUpAfterTheLimitAndReinitializingRepairsTheRegion) {
  ScopedWaitLimit limit(100ms);
  auto kept = buddy_.allocate(1, kBlock).value();
  kill_a_holder();
  const std::uint64_t timeouts = lock_timeouts();

  // Fails as an exhausted region does, within about the limit.
  std::optional<Result<Allocation, AllocationFailure>> attempt;
  auto elapsed = time_of([&] { attempt.emplace(buddy_.allocate(8, 3 * kBlock)); });
  ASSERT_FALSE(attempt->has_value());
  EXPECT_EQ(attempt->error().alignment, 8u);
  EXPECT_EQ(attempt->error().size, 3 * kBlock);
  EXPECT_GE(elapsed, 100ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(lock_timeouts(), timeouts + 1);

  // The free leaks its block.
  buddy_.deallocate(kept.ptr, 1, kept.size);
  EXPECT_EQ(lock_timeouts(), timeouts + 2);
  EXPECT_EQ(buddy_.free_bytes(), kData - kBlock);
  // A waiter that gave up never clears the byte a holder set.
  EXPECT_EQ(lock_byte(), 1);

  buddy_.reinitialize();
  EXPECT_EQ(lock_byte(), 0);
  EXPECT_EQ(buddy_.free_bytes(), kData);
  // The same handle serves again, the whole data area included, in other processes too.
  EXPECT_EQ(norv::testing::run_in_child([this] {
    auto whole = buddy_.allocate(1, kData);
    if (!whole || whole->ptr != buddy_.data_begin()) return 1;
    buddy_.deallocate(whole->ptr, 1, whole->size);
    return 0;
  }), 0);
  EXPECT_EQ(buddy_.free_bytes(), kData);
  EXPECT_EQ(lock_timeouts(), timeouts + 2);
}

TEST_F(DeadHolder, ALiveHolderIsWaitedForAndTheCounterOnlyCountsTimeouts) {
  ScopedWaitLimit limit(2s);
  const std::uint64_t timeouts = lock_timeouts();
  pid_t holder = norv::testing::spawn([this] {
    ExclusiveLock lock(buddy_);
    holding_->store(lock.held());
    std::this_thread::sleep_for(200ms);
    return 0;
  });
  ASSERT_TRUE(norv::testing::eventually([this] { return holding_->load(); }));
  auto block = buddy_.allocate(1, kBlock);
  EXPECT_TRUE(block.has_value());
  EXPECT_EQ(norv::testing::wait_for_exit(holder), 0);
  // Exhaustion is no timeout.
  EXPECT_FALSE(buddy_.allocate(1, kData).has_value());
  EXPECT_EQ(lock_timeouts(), timeouts);
}

}  // namespace
}  // namespace norv::buddy
