#pragma once

// Waiting on state that several processes share: a lock byte, a queue slot, a lock object.
//
// A process that dies while it holds such state (kill -9, the out-of-memory killer) never
// releases it. Without a bound every other process, the parent's hooks included, would wait
// forever and the whole server would be wedged. With it a waiter gives up that one action,
// reports it and stays responsive to its signals; the host's crash restart that follows the
// death repairs the structure (it is re-initialised in place). The host's own spin locks give
// up only after about a minute, and then abort; ours give up much sooner and never abort.

#include <chrono>
#include <cstdint>
#include <optional>

namespace norv {

// How long a process waits on shared state before it gives up.
inline constexpr std::chrono::nanoseconds kSharedWaitLimit = std::chrono::seconds(1);

// The bound in force in this process: kSharedWaitLimit unless it was set.
std::chrono::nanoseconds shared_wait_limit() noexcept;
// Process-local, so that a test can shorten the wait on a holder it killed.
void set_shared_wait_limit(std::chrono::nanoseconds limit) noexcept;

// The processor's hint that this thread is spinning.
inline void spin_wait_hint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A deadline that starts at its first check, so that a wait which never checks reads no clock.
class WaitDeadline {
 public:
  WaitDeadline() noexcept : WaitDeadline(shared_wait_limit()) {}
  explicit WaitDeadline(std::chrono::nanoseconds limit) noexcept : limit_(limit) {}

  // The first call starts the limit (CLOCK_MONOTONIC); true once it has run out since then.
  bool passed() noexcept;

 private:
  std::chrono::nanoseconds limit_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Rounds of waiting for shared state to change: pause hints first, then yields, then short
// sleeps, until the limit runs out. The limit starts at the first yield; from then on the
// clock is read every few yields and at every sleep, never per pause.
class SharedWait {
 public:
  SharedWait() noexcept = default;
  explicit SharedWait(std::chrono::nanoseconds limit) noexcept : deadline_(limit) {}

  // One round of waiting; false, without waiting, once the limit has run out.
  bool wait() noexcept;

 private:
  std::uint32_t rounds_ = 0;
  WaitDeadline deadline_;
};

}  // namespace norv
