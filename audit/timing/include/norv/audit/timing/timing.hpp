#pragma once

#include <chrono>
#include <ctime>
#include <utility>

// The extension's wall clock and its waits (retry seconds, idle sleeps), in one place so that
// tests can make them fast and deterministic. Only a build with the test seams lets them: in
// process a test installs its own functions; for a whole server the environment does it,
// inherited by every server process:
//   NORV_AUDIT_TEST_SLEEP_DIVISOR=N  every wait lasts 1/N of its time
//   NORV_AUDIT_TEST_NOW_FILE=PATH    the wall clock reads "SECONDS[.NANOSECONDS]" since 1970
//                                    from PATH while that file exists
// A build without them reads neither variable, so the server's environment cannot back-date the
// audit trail.
namespace norv::audit::timing {

// The system's real-time clock, or the test's.
std::timespec wall_now() noexcept;
// A plain sleep of the calling thread (signals do not shorten it), or the test's.
void sleep_for(std::chrono::nanoseconds duration) noexcept;
// How long a wait of this length lasts: itself, or 1/N of it under the sleep divisor. For the
// waits that run on a timer of their own rather than through sleep_for.
std::chrono::nanoseconds wait_length(std::chrono::nanoseconds duration) noexcept;

// The end of a wait of `duration` from now on the steady clock, divided like sleep_for's.
std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds duration) noexcept;
// Whether a test's sleeper stands in for every wait of this process.
bool sleeper_replaced() noexcept;

// A wait that a wake-up may end early: `wait_until(deadline)` waits until it is woken or the
// monotonic deadline passes. The deadline lies `duration` from now, divided like every wait in
// tests; a test's sleeper takes the place of the whole wait, which nothing then ends early.
template <class WaitUntil>
void wait_for(std::chrono::nanoseconds duration, WaitUntil&& wait_until) {
  if (sleeper_replaced()) return sleep_for(duration);
  std::forward<WaitUntil>(wait_until)(deadline_after(duration));
}

#if NORV_TEST_SEAMS
using WallClock = std::timespec (*)() noexcept;
using Sleeper = void (*)(std::chrono::nanoseconds) noexcept;

// Replaces the clock and the sleeper of this process; null restores the system's.
void set_for_testing(WallClock clock, Sleeper sleeper) noexcept;
#endif

}  // namespace norv::audit::timing
