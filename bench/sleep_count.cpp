// Counts nanosleep calls by taking the symbol's place in the benchmark executable, so the
// arena's lock needs no instrumentation of its own.
#include "sleep_count.hpp"

#include <errno.h>
#include <time.h>

#include <atomic>

#include "forked_run.hpp"

namespace norv::bench {

namespace {
std::atomic<std::uint64_t>* shared_count() {
  static std::atomic<std::uint64_t>* count = map_shared<std::atomic<std::uint64_t>>();
  return count;
}
}  // namespace

std::uint64_t sleeps_since_reset() noexcept { return shared_count()->load(); }
void reset_sleeps() noexcept { shared_count()->store(0); }

}  // namespace norv::bench

extern "C" int nanosleep(const struct timespec* duration, struct timespec* remaining) {
  norv::bench::shared_count()->fetch_add(1, std::memory_order_relaxed);
  int failure = ::clock_nanosleep(CLOCK_REALTIME, 0, duration, remaining);
  if (failure == 0) return 0;
  errno = failure;
  return -1;
}
