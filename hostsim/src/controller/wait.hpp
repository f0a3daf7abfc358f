// Polling waits of the controller: a condition is checked until it holds or time runs out.
#pragma once

#include <chrono>
#include <thread>

namespace hostsim {

inline constexpr std::chrono::milliseconds poll_interval{10};

// True once condition() held, false after the timeout.
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace hostsim
