#include "norv/shmem_utils/doorbell.hpp"

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace norv::shmem {
namespace {

timespec to_timespec(std::chrono::nanoseconds since) noexcept {
  return {static_cast<time_t>(since.count() / 1'000'000'000), static_cast<long>(since.count() % 1'000'000'000)};
}

// The steady clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute timeout.
timespec absolute(Doorbell::Clock::time_point deadline) noexcept { return to_timespec(deadline.time_since_epoch()); }

// When the kernel refuses the wait itself, the wait still lasts until its deadline: a caller
// that retried at once would use up its attempts without giving anyone time.
void sleep_until(Doorbell::Clock::time_point deadline) noexcept {
  const timespec at = absolute(deadline);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

Doorbell::Ticket Doorbell::announce() noexcept {
  const std::uint32_t word = word_.fetch_or(kAnnounced, std::memory_order_seq_cst) | kAnnounced;
  // The waiter's check of its condition comes after the announcement, as the ringer's look at
  // the word comes after its change: one of the two sees the other.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return {word};
}

bool Doorbell::announced() const noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return (word_.load(std::memory_order_relaxed) & kAnnounced) != 0;
}

bool Doorbell::ring() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::uint32_t word = word_.load(std::memory_order_relaxed);
  while ((word & kAnnounced) != 0) {
    // Clears the flag and moves the generation on in one step; of several ringers only the one
    // that clears it wakes.
    if (!word_.compare_exchange_weak(word, word + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) continue;
    if (event_fd_ >= 0) {
      const std::uint64_t one = 1;
      // A full counter (EAGAIN) already reads as rung.
      (void)!::write(event_fd_, &one, sizeof one);
    } else {
      pass_on_.store(1, std::memory_order_release);
      ::syscall(SYS_futex, &word_, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
    return true;
  }
  return false;
}

bool Doorbell::wait(Ticket ticket, Clock::time_point deadline) noexcept {
  return event_fd_ >= 0 ? wait_for_event_fd(ticket, deadline) : wait_for_futex(ticket, deadline);
}

bool Doorbell::wait_for_futex(Ticket ticket, Clock::time_point deadline) noexcept {
  const timespec at = absolute(deadline);
  for (;;) {
    if (rung_since(ticket)) {
      pass_on();
      return true;
    }
    // Not FUTEX_PRIVATE_FLAG: the waiters and ringers are different processes.
    const long result =
        ::syscall(SYS_futex, &word_, FUTEX_WAIT_BITSET, ticket.word, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (result == 0) {
      // Woken, possibly by a ring meant for those who announced before this waiter did.
      pass_on();
      continue;
    }
    if (errno == EAGAIN || errno == EINTR) continue;  // rung meanwhile, or a signal
    if (errno != ETIMEDOUT) sleep_until(deadline);
    return rung_since(ticket);
  }
}

// The first waiter woken by a ring wakes everyone else who waits.
void Doorbell::pass_on() noexcept {
  if (pass_on_.exchange(0, std::memory_order_acq_rel) != 0) {
    ::syscall(SYS_futex, &word_, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  }
}

bool Doorbell::wait_for_event_fd(Ticket ticket, Clock::time_point deadline) noexcept {
  for (;;) {
    if (rung_since(ticket)) {
      consume();
      return true;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const timespec timeout = to_timespec(left);
    pollfd readable{event_fd_, POLLIN, 0};
    const int result = ::ppoll(&readable, 1, &timeout, nullptr);
    if (result > 0) {
      // Possibly left over from a ring whose waiter did not wait; the word tells.
      consume();
      continue;
    }
    if (result == 0) return rung_since(ticket);
    if (errno == EINTR) continue;
    sleep_until(deadline);
    return rung_since(ticket);
  }
}

void Doorbell::consume() noexcept {
  std::uint64_t count = 0;
  (void)!::read(event_fd_, &count, sizeof count);
}

void Doorbell::reset() noexcept {
  word_.store(0, std::memory_order_seq_cst);
  pass_on_.store(0, std::memory_order_seq_cst);
  if (event_fd_ >= 0) consume();
}

}  // namespace norv::shmem
