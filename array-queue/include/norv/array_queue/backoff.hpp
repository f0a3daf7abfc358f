#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <optional>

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
  bool spin_on(std::uint64_t position) noexcept { return wait_on(position, &Backoff::spin); }
  bool snooze_on(std::uint64_t position) noexcept { return wait_on(position, &Backoff::snooze); }

 private:
  static constexpr unsigned kSpinLimit = 6;
  static constexpr unsigned kYieldLimit = 10;
  // Rounds of the plain schedule on one position before the bounded wait takes over: tens of
  // microseconds, far longer than a live party needs to finish a slot unless it was preempted.
  static constexpr unsigned kPlainRounds = 32;

  static void pause(unsigned times) noexcept {
    for (unsigned i = 0; i < times; ++i) spin_wait_hint();
  }

  bool wait_on(std::uint64_t position, void (Backoff::*plain)() noexcept) noexcept {
    if (position != position_) {
      position_ = position;
      rounds_ = 0;
      bounded_.reset();
    }
    if (rounds_ < kPlainRounds) {
      ++rounds_;
      (this->*plain)();
      return true;
    }
    if (!bounded_) bounded_.emplace();
    return bounded_->wait();
  }

  unsigned step_ = 0;
  std::uint64_t position_ = UINT64_MAX;
  unsigned rounds_ = 0;
  std::optional<SharedWait> bounded_;
};

}  // namespace norv::queue
