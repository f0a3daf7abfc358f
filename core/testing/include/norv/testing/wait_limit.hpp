#pragma once

#include <chrono>

#include "norv/core/bounded_wait.hpp"

namespace norv::testing {

// Shortens the wait on shared state for one test, so that a holder the test killed costs it
// milliseconds; the previous limit comes back at the end.
class ScopedWaitLimit {
 public:
  explicit ScopedWaitLimit(std::chrono::nanoseconds limit) : previous_(shared_wait_limit()) {
    set_shared_wait_limit(limit);
  }
  ~ScopedWaitLimit() { set_shared_wait_limit(previous_); }
  ScopedWaitLimit(const ScopedWaitLimit&) = delete;
  ScopedWaitLimit& operator=(const ScopedWaitLimit&) = delete;

 private:
  std::chrono::nanoseconds previous_;
};

// Runs `action` and returns how long it took.
template <class Action>
std::chrono::steady_clock::duration time_of(Action action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::steady_clock::now() - start;
}

}  // namespace norv::testing
