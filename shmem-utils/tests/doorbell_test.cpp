#include "norv/shmem_utils/doorbell.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "norv/shmem_utils/memmap.hpp"
#include "norv/testing/child_process.hpp"

namespace norv::shmem {
namespace {

using namespace std::chrono_literals;
using norv::testing::eventually;
using norv::testing::spawn;
using norv::testing::wait_for_exit;

enum class Kind { Futex, EventFd };

// A doorbell in a shared mapping, as a server's processes share it, with the test's own flags.
struct Shared {
  Doorbell bell;
  std::atomic<int> announced{0};
};

class DoorbellTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    block_ = MemmapAlloc{}.allocate_block(kLayout);
    ASSERT_TRUE(block_);
    if (GetParam() == Kind::EventFd) {
      event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      ASSERT_GE(event_fd_, 0);
      shared_ = ::new (block_.ptr) Shared{Doorbell(event_fd_)};
    } else {
      shared_ = ::new (block_.ptr) Shared{};
    }
  }
  void TearDown() override {
    MemmapAlloc{}.deallocate_block(block_.ptr, kLayout);
    if (event_fd_ >= 0) ::close(event_fd_);
  }

  Doorbell& bell() { return shared_->bell; }

  // A child that announces, tells the test, and waits up to a minute: exit 0 when rung.
  pid_t waiter() {
    return spawn([this] {
      Doorbell::Ticket ticket = bell().announce();
      shared_->announced.fetch_add(1);
      return bell().wait(ticket, Doorbell::Clock::now() + 60s) ? 0 : 1;
    });
  }

  bool announced(int count) {
    return eventually([&] { return shared_->announced.load() == count; });
  }

  static constexpr alloc::Layout kLayout{sizeof(Shared), alignof(Shared)};
  alloc::Block block_;
  Shared* shared_ = nullptr;
  int event_fd_ = -1;
};

TEST_P(DoorbellTest, ARingWithoutAnAnnouncementWakesNobodyAndOnlyTheFirstRingAfterOneDoes) {
  EXPECT_FALSE(bell().announced());
  EXPECT_FALSE(bell().ring());
  EXPECT_FALSE(bell().ring());

  Doorbell::Ticket ticket = bell().announce();
  EXPECT_TRUE(bell().announced());
  EXPECT_FALSE(bell().rung_since(ticket));
  EXPECT_TRUE(bell().ring());
  EXPECT_TRUE(bell().rung_since(ticket));
  EXPECT_FALSE(bell().ring());
}

TEST_P(DoorbellTest, ARingBetweenTheAnnouncementAndTheWaitEndsTheWaitAtOnce) {
  Doorbell::Ticket ticket = bell().announce();
  ASSERT_TRUE(bell().ring());
  EXPECT_TRUE(bell().wait(ticket, Doorbell::Clock::now() + 60s));
  // Nothing is left over that would end the next wait early.
  EXPECT_FALSE(bell().wait(bell().announce(), Doorbell::Clock::now() + 20ms));
}

TEST_P(DoorbellTest, AWaitThatNobodyRingsEndsAtItsDeadline) {
  const auto deadline = Doorbell::Clock::now() + 30ms;
  EXPECT_FALSE(bell().wait(bell().announce(), deadline));
  EXPECT_GE(Doorbell::Clock::now(), deadline);
}

TEST_P(DoorbellTest, ARingInOneProcessWakesAWaiterInAnother) {
  pid_t child = waiter();
  ASSERT_TRUE(announced(1));
  // The child may not be asleep yet: either way the ring reaches it.
  EXPECT_TRUE(bell().ring());
  EXPECT_EQ(wait_for_exit(child), 0);
}

TEST_P(DoorbellTest, AWaiterKilledWhileWaitingLeavesOneNeedlessWakeAndLaterWaitsWork) {
  pid_t killed = waiter();
  ASSERT_TRUE(announced(1));
  ::kill(killed, SIGKILL);
  ASSERT_EQ(wait_for_exit(killed), 128 + SIGKILL);

  EXPECT_TRUE(bell().ring());   // its announcement costs the next ring one wake-up
  EXPECT_FALSE(bell().ring());  // and no more
  // A later wait is neither woken by it nor kept beyond its deadline.
  EXPECT_FALSE(bell().wait(bell().announce(), Doorbell::Clock::now() + 20ms));

  pid_t next = waiter();
  ASSERT_TRUE(announced(2));
  EXPECT_TRUE(bell().ring());
  EXPECT_EQ(wait_for_exit(next), 0);
}

TEST_P(DoorbellTest, ResetForgetsAnAnnouncementWhoseWaiterIsGone) {
  bell().announce();
  if (GetParam() == Kind::EventFd) {
    // A ring whose waiter died before reading it.
    ASSERT_TRUE(bell().ring());
    bell().announce();
  }
  bell().reset();
  EXPECT_FALSE(bell().announced());
  EXPECT_FALSE(bell().ring());
  EXPECT_FALSE(bell().wait(bell().announce(), Doorbell::Clock::now() + 20ms));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DoorbellTest, ::testing::Values(Kind::Futex, Kind::EventFd),
                         [](const auto& info) { return info.param == Kind::Futex ? "Futex" : "EventFd"; });

using FutexDoorbell = DoorbellTest;

TEST_P(FutexDoorbell, OneRingWakesEveryWaiter) {
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) children.push_back(waiter());
  ASSERT_TRUE(announced(4));
  EXPECT_TRUE(bell().ring());
  for (pid_t child : children) EXPECT_EQ(wait_for_exit(child), 0);
}

INSTANTIATE_TEST_SUITE_P(Futex, FutexDoorbell, ::testing::Values(Kind::Futex));

using EventFdDoorbell = DoorbellTest;

// How an event loop waits: for the descriptor, beside its other work.
TEST_P(EventFdDoorbell, ItsDescriptorBecomesReadableWhenRungUntilConsumed) {
  pollfd readable{bell().event_fd(), POLLIN, 0};
  Doorbell::Ticket ticket = bell().announce();
  EXPECT_EQ(::poll(&readable, 1, 0), 0);
  pid_t ringer = spawn([this] { return bell().ring() ? 0 : 1; });
  EXPECT_EQ(wait_for_exit(ringer), 0);
  EXPECT_EQ(::poll(&readable, 1, 60000), 1);
  EXPECT_TRUE(bell().rung_since(ticket));
  bell().consume();
  EXPECT_EQ(::poll(&readable, 1, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(EventFd, EventFdDoorbell, ::testing::Values(Kind::EventFd));

}  // namespace
}  // namespace norv::shmem
