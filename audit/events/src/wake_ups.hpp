#pragma once

#include <chrono>
#include <utility>

#include "norv/audit/events/queue.hpp"
#include "norv/audit/events/wake_ups.hpp"
#include "norv/audit/timing/timing.hpp"
#include "norv/shmem_utils/doorbell.hpp"

// The two sides of the wake-ups that the queue's own code rings.
namespace norv::audit::events::wake_ups {

// With the queue, in a mapping of their own; false when it cannot be made.
bool create();

// A producer, after each push.
void ring_for_events() noexcept;
// The worker, after each event it took and freed.
void ring_for_room(const EventQueue& queue) noexcept;

// The doorbell that producers wait at for room, or null before the queue exists.
shmem::Doorbell* room_bell() noexcept;

// Waits up to `window` for the worker to make room, running `retry` again each time it does
// (another producer may take the room first): true once `retry` succeeded. A test's sleeper
// takes the place of the whole wait.
template <class Retry>
bool await_room(std::chrono::nanoseconds window, Retry&& retry) {
  bool done = false;
  timing::wait_for(window, [&](std::chrono::steady_clock::time_point deadline) {
    shmem::Doorbell* bell = room_bell();
    if (bell == nullptr) return;
    for (;;) {
      // Room made before the announcement would wake nobody: the retry after it sees that room.
      const shmem::Doorbell::Ticket ticket = bell->announce();
      if ((done = retry())) return;
      if (!bell->wait(ticket, deadline)) return;
    }
  });
  return done;
}

}  // namespace norv::audit::events::wake_ups
