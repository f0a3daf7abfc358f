#include "norv/audit/timing/timing.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace norv::audit::timing {
namespace {

#if NORV_TEST_SEAMS
WallClock test_clock = nullptr;
Sleeper test_sleeper = nullptr;

// Unset, non-numeric, zero and negative values all give 1, so the division in sleep_for is
// defined.
long sleep_divisor() noexcept {
  static const long divisor = [] {
    const char* text = std::getenv("NORV_AUDIT_TEST_SLEEP_DIVISOR");
    long value = text ? std::strtol(text, nullptr, 10) : 1;
    return value > 0 ? value : 1;
  }();
  return divisor;
}

// Reads the test's instant; false while the file is missing or unreadable.
bool read_now_file(std::timespec& now) noexcept {
  static const char* path = std::getenv("NORV_AUDIT_TEST_NOW_FILE");
  if (!path) return false;
  std::FILE* file = std::fopen(path, "r");
  if (!file) return false;
  long long seconds = 0;
  long nanoseconds = 0;
  int read = std::fscanf(file, "%lld.%9ld", &seconds, &nanoseconds);
  std::fclose(file);
  if (read < 1) return false;
  now.tv_sec = static_cast<std::time_t>(seconds);
  now.tv_nsec = read == 2 ? nanoseconds : 0;
  return true;
}
#endif

}  // namespace

std::timespec wall_now() noexcept {
  std::timespec now{};
#if NORV_TEST_SEAMS
  if (test_clock) return test_clock();
  if (read_now_file(now)) return now;
#endif
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

void sleep_for(std::chrono::nanoseconds duration) noexcept {
#if NORV_TEST_SEAMS
  if (test_sleeper) return test_sleeper(duration);
#endif
  duration = wait_length(duration);
  std::timespec left{static_cast<std::time_t>(duration.count() / 1'000'000'000),
                     static_cast<long>(duration.count() % 1'000'000'000)};
  // Resumed after a signal handler, so that a signal does not shorten the wait.
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

std::chrono::nanoseconds wait_length(std::chrono::nanoseconds duration) noexcept {
#if NORV_TEST_SEAMS
  duration /= sleep_divisor();
#endif
  return duration;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds duration) noexcept {
  return std::chrono::steady_clock::now() + wait_length(duration);
}

bool sleeper_replaced() noexcept {
#if NORV_TEST_SEAMS
  return test_sleeper != nullptr;
#else
  return false;
#endif
}

#if NORV_TEST_SEAMS
void set_for_testing(WallClock clock, Sleeper sleeper) noexcept {
  test_clock = clock;
  test_sleeper = sleeper;
}
#endif

}  // namespace norv::audit::timing
