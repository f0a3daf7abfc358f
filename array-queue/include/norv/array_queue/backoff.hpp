#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "norv/core/bounded_wait.hpp"

namespace norv::queue {

// Bounded waiting for a queue operation that lost a race: short pause bursts, then yields.
// One step counter per push or pop call.
//
// A slot another process claimed and never finished (it died between moving a counter and
// storing the stamp) would keep a waiter here forever. spin_on and snooze_on therefore count
// the rounds spent on one position: the first rounds are the plain spin or snooze, after that
// the rounds of a norv::SharedWait (yields, then short sleeps), and once that slot stayed
// unfinished for the whole norv::shared_wait_limit() they return false. No clock is read
// before that hand-over, so a wait that resolves quickly costs what it did before.
class Backoff {
 public:
  // After a lost compare-and-swap: at most 2^6 pauses, never a yield.
  void spin() noexcept {
    pause(1u << std::min(step_, kSpinLimit));
    if (step_ <= kSpinLimit) ++step_;
  }

  // While another party finishes a slot: pauses at first, then yields the processor.
  void snooze() noexcept {
    if (step_ <= kSpinLimit) {
      pause(1u << step_);
    } else {
      ::sched_yield();
    }
    if (step_ <= kYieldLimit) ++step_;
  }

  // spin() or snooze() while the slot at `position` is half-finished; false once it stayed so
  // for the whole limit.
  bool spin_on(std::uint64_t position) noexcept {
    if (!plain_round_on(position)) return bounded_round();
    spin();
    return true;
  }
  bool snooze_on(std::uint64_t position) noexcept {
    if (!plain_round_on(position)) return bounded_round();
    snooze();
    return true;
  }

 private:
  static constexpr unsigned kSpinLimit = 6;
  static constexpr unsigned kYieldLimit = 10;
  // Rounds of the plain schedule on one position before the bounded wait takes over: tens of
  // microseconds, far longer than a live party needs to finish a slot unless it was preempted.
  static constexpr unsigned kPlainRounds = 32;

  static void pause(unsigned times) noexcept {
    for (unsigned i = 0; i < times; ++i) spin_wait_hint();
  }

  // Counts the round; false once the plain rounds on this position are used up.
  bool plain_round_on(std::uint64_t position) noexcept {
    if (rounds_ == 0 || position != position_) {
      position_ = position;
      rounds_ = 0;
    }
    if (rounds_ >= kPlainRounds) return false;
    ++rounds_;
    return true;
  }

  // Out of line, and its state is not even initialised before it is needed: push and pop pay
  // nothing for it on their fast path.
  [[gnu::noinline]] bool bounded_round() noexcept {
    if (rounds_ == kPlainRounds) {
      ::new (static_cast<void*>(bounded_)) SharedWait();
      rounds_ = kPlainRounds + 1;
    }
    return std::launder(reinterpret_cast<SharedWait*>(bounded_))->wait();
  }

  unsigned step_ = 0;
  // Rounds on position_, which is valid only when they are above 0; above kPlainRounds the
  // bounded wait lives in bounded_.
  unsigned rounds_ = 0;
  std::uint64_t position_;
  static_assert(std::is_trivially_destructible_v<SharedWait>);
  alignas(SharedWait) std::byte bounded_[sizeof(SharedWait)];
};

}  // namespace norv::queue
