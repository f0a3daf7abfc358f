#include "norv/shmem_utils/rwlock.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "norv/testing/child_process.hpp"
#include "norv/testing/wait_limit.hpp"
#include "norv/shmem_utils/allocator.hpp"

namespace norv::shmem {
namespace {

using norv::testing::eventually;
using norv::testing::run_in_child;
using norv::testing::spawn;
using norv::testing::wait_for_exit;
using norv::testing::time_of;
using namespace std::chrono_literals;

// Shaped like the audit filter: a few flags, trivially copyable.
struct Switches {
  std::uint64_t generation;
  bool flags[10];
};

using SharedSwitches = BoxedRwLock<Switches, ShmemAlloc>;

// What the processes of one test tell each other.
struct Signals {
  // Lives in a shared mapping, so a store by one process is seen by the others; in ordinary memory
  // each fork would change its own copy.
  std::atomic<int> readers_holding{0};
  std::atomic<bool> readers_may_release{false};
  std::atomic<bool> writer_holding{false};
};

class RwLock : public ::testing::Test {
 protected:
  RwLock()
      : arena_(ShmemAlloc::create(131072, 4).value()),
        lock_(SharedSwitches::create(Switches{1, {true}}, arena_).value()),
        signals_(norv::testing::map_shared<Signals>()) {}
  ~RwLock() override { norv::testing::unmap_shared(signals_); }

  // The lock is built from the arena, so arena_ must stay declared before lock_: members are
  // initialized in this order and destroyed in reverse.
  ShmemAlloc arena_;
  SharedSwitches lock_;
  Signals* signals_;
};

TEST_F(RwLock, ReadersInTwoProcessesShareTheLockAndTheWriterWaitsForBoth) {
  // Each nonzero return names the step that failed: 1 for the other reader never arriving, 2 for
  // no release signal, 3 for a wrong generation.
  auto reader = [this] {
    auto guard = lock_.read();
    signals_->readers_holding.fetch_add(1);
    // Both readers must hold their guards at the same time.
    if (!eventually([this] { return signals_->readers_holding.load() == 2; })) return 1;
    if (!eventually([this] { return signals_->readers_may_release.load(); })) return 2;
    return guard->generation == 1 ? 0 : 3;
  };
  pid_t first = spawn(reader);
  pid_t second = spawn(reader);
  // The writer is started only once both guards are held; if it got the lock first, a reader would
  // find generation 2 and exit with 3.
  ASSERT_TRUE(eventually([this] { return signals_->readers_holding.load() == 2; }));

  pid_t writer = spawn([this] {
    auto guard = lock_.write();
    signals_->writer_holding.store(true);
    guard->generation = 2;
    guard->flags[9] = true;
    return 0;
  });
  // Gives the writer time to reach write(), so that the flag still being false means it is
  // blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(signals_->writer_holding.load()) << "the writer got in while readers held the lock";

  signals_->readers_may_release.store(true);
  EXPECT_EQ(wait_for_exit(first), 0);
  EXPECT_EQ(wait_for_exit(second), 0);
  EXPECT_EQ(wait_for_exit(writer), 0);
  EXPECT_TRUE(signals_->writer_holding.load());

  // Readers in other processes than the writer see the new value.
  EXPECT_EQ(lock_.read()->generation, 2u);
  EXPECT_EQ(run_in_child([this] {
              auto guard = lock_.read();
              return guard->generation == 2 && guard->flags[9] ? 0 : 1;
            }),
            0);
}

TEST_F(RwLock, OnlyTheCreatorDestroysTheLock) {
  // Measured with the lock's block already taken, so a child that freed the block would raise this
  // count in the shared arena.
  const std::uint64_t held = arena_.free_bytes();
  EXPECT_EQ(lock_.creator_pid(), ::getpid());
  EXPECT_EQ(run_in_child([this] {
              { SharedSwitches dropped = std::move(lock_); }
              return 0;
            }),
            0);

  EXPECT_EQ(arena_.free_bytes(), held);
  // The lock must still work after the child dropped its copy, both here and in a newly forked
  // process.
  lock_.write()->generation = 5;
  EXPECT_EQ(lock_.read()->generation, 5u);
  EXPECT_EQ(run_in_child([this] { return lock_.read()->generation == 5 ? 0 : 1; }), 0);

  { SharedSwitches dropped = std::move(lock_); }
  // Dropped by its creator, the lock gives its block back and the arena is whole again at 131072
  // bytes.
  EXPECT_EQ(arena_.free_bytes(), 131072u);
}

TEST_F(RwLock, WriterKilledHoldingTheLockTimesOutOthersUntilReinitialized) {
  pid_t writer = spawn([this] {
    auto guard = lock_.write();
    guard->generation = 2;
    signals_->writer_holding.store(true);
    for (;;) ::pause();
    return 0;
  });
  ASSERT_TRUE(eventually([this] { return signals_->writer_holding.load(); }));
  ::kill(writer, SIGKILL);
  ASSERT_EQ(wait_for_exit(writer), 128 + SIGKILL);

  bool read = true, written = true;
  auto elapsed = time_of([&] {
    read = lock_.try_read_for(100ms).has_value();
    written = lock_.try_write_for(100ms).has_value();
  });
  EXPECT_FALSE(read);
  EXPECT_FALSE(written);
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 5s);

  lock_.reinitialize(Switches{3, {}});
  EXPECT_EQ(run_in_child([this] {
              auto guard = lock_.try_write_for(1s);
              if (!guard || (*guard)->generation != 3) return 1;
              (*guard)->generation = 4;
              return 0;
            }),
            0);
  auto guard = lock_.try_read_for(1s);
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->generation, 4u);
}

TEST_F(RwLock, TimedWaitsShareWithReadersAndGetInOnceTheyLeave) {
  pid_t reader = spawn([this] {
    auto guard = lock_.read();
    signals_->readers_holding.fetch_add(1);
    return eventually([this] { return signals_->readers_may_release.load(); }) ? 0 : 1;
  });
  ASSERT_TRUE(eventually([this] { return signals_->readers_holding.load() == 1; }));

  EXPECT_TRUE(lock_.try_read_for(0ns));
  EXPECT_FALSE(lock_.try_write_for(100ms));
  signals_->readers_may_release.store(true);
  {
    auto guard = lock_.try_write_for(5s);
    ASSERT_TRUE(guard);
    (*guard)->generation = 9;
  }
  EXPECT_EQ(wait_for_exit(reader), 0);
  // The guard inside the optional released the lock when it went.
  EXPECT_EQ(lock_.try_read_for(0ns).value()->generation, 9u);
}

TEST(RwLockCreation, RefusedBlockCreatesNothing) {
  ShmemAlloc arena = ShmemAlloc::create(131072, 4).value();
  // One block takes the entire arena, leaving create() nothing to allocate from; the free count
  // must still be 0 after the refusal.
  alloc::Block all = arena.allocate({131072, 8});
  ASSERT_TRUE(all);

  auto lock = SharedSwitches::create(Switches{}, arena);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().message(), "memory allocation failed");
  EXPECT_EQ(arena.free_bytes(), 0u);
  arena.deallocate(all.ptr, {131072, 8});
}

}  // namespace
}  // namespace norv::shmem
