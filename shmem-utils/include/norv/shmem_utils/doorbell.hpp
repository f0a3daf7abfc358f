#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace norv::shmem {

// A wake-up between processes that share the memory it lives in (a shared mapping made before
// the fork). A waiter announces itself, checks its condition once more, then waits until someone
// rings or its deadline passes; whoever changes the condition rings afterwards.
//
// Ringing costs a fence and one load while nobody has announced: only a ring that finds an
// announcement makes a system call, and it wakes every waiter at once. Nothing counts waiters:
// one word holds a generation and a flag "someone announced", and the ring that clears the flag
// moves the generation on. A waiter killed while waiting therefore leaves at most one needless
// wake-up behind, never a count that makes others sleep or wake for ever, and every wait is
// bounded by its own deadline.
//
// It wakes either through a futex on that word (any number of waiters, in any process), or
// through an eventfd made before the fork: for a single waiter at a time, which may wait for
// the descriptor in an event loop beside other work. A futex ring wakes one waiter, and that
// waiter wakes the others: the ringer pays for one wake-up however many wait. Should that
// waiter die before it passes the ring on, the others wait until the next ring or their
// deadlines.
class Doorbell {
 public:
  using Clock = std::chrono::steady_clock;

  // The word seen at the announcement; the ring after it changes the word.
  struct Ticket {
    std::uint32_t word;
  };

  // Wakes through a futex.
  Doorbell() noexcept = default;
  // Wakes through `event_fd` (an eventfd, non-blocking), which must stay open as long as the
  // doorbell is used and be inherited by every process that rings or waits.
  explicit Doorbell(int event_fd) noexcept : event_fd_(event_fd) {}
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Before the waiter's last check of its condition: a ring after this ends the wait.
  Ticket announce() noexcept;
  // Waits until a ring after the announcement or the deadline, whichever is first; signals do
  // not end it early. True when it was rung.
  bool wait(Ticket ticket, Clock::time_point deadline) noexcept;
  // Whether a ring came after the announcement.
  bool rung_since(Ticket ticket) const noexcept { return word_.load(std::memory_order_acquire) != ticket.word; }

  // After the ringer changed the condition. True when it woke the waiters (one system call),
  // false when nobody had announced (no system call).
  bool ring() noexcept;
  // Whether someone announced and no ring has come since; a ringer may check this first to ring
  // only when its change is worth a wake-up.
  bool announced() const noexcept;

  // The eventfd doorbell's descriptor, readable once rung; -1 for a futex doorbell. A waiter in
  // an event loop announces, checks, waits for it to become readable (or its own timeout) and
  // then calls consume().
  int event_fd() const noexcept { return event_fd_; }
  void consume() noexcept;

  // Back to its first state: nobody announced, the eventfd read empty. Only while no process
  // waits or rings, as after a crash restart, whose processes are all gone.
  void reset() noexcept;

 private:
  static constexpr std::uint32_t kAnnounced = 1;

  bool wait_for_event_fd(Ticket ticket, Clock::time_point deadline) noexcept;
  bool wait_for_futex(Ticket ticket, Clock::time_point deadline) noexcept;
  void pass_on() noexcept;

  // Bit 0: someone announced since the last ring; the bits above: the generation.
  std::atomic<std::uint32_t> word_{0};
  // Set by a futex ring for the waiter it woke, which then wakes the others.
  std::atomic<std::uint32_t> pass_on_{0};
  int event_fd_ = -1;
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex operates on the atomic word itself");

}  // namespace norv::shmem
