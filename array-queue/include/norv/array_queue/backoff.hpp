#pragma once

#include <sched.h>

#include <algorithm>

namespace norv::queue {

// Bounded waiting for a queue operation that lost a race: short pause bursts, then yields.
// One step counter per push or pop call.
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

 private:
  static constexpr unsigned kSpinLimit = 6;
  static constexpr unsigned kYieldLimit = 10;

  static void pause(unsigned times) noexcept {
    for (unsigned i = 0; i < times; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
  }

  unsigned step_ = 0;
};

}  // namespace norv::queue
