#pragma once

#include <chrono>

// The wake-ups between the server processes and the worker, made with the event queue: the idle
// worker waits for events and a producer that found no room waits for the worker, each woken as
// soon as the other side acts; the waits' lengths stay their longest. A wake-up costs a system
// call only when someone actually waits: a push or a take that finds nobody waiting adds a
// fence and a load.
namespace norv::audit::events {

// The worker's idle wait: up to `timeout`, ended by the next push; none while events are queued.
void wait_for_events(std::chrono::nanoseconds timeout);

// The same wait in an event loop, which waits for a descriptor and its own timer instead.
struct IdleWait {
  // Events arrived before the announcement: nothing to wait for.
  bool events_queued;
  // Readable once an event is pushed, then consume_events_wake(); -1 when only the timer can end
  // the wait.
  int wake_fd;
};
IdleWait announce_idle_worker() noexcept;
void consume_events_wake() noexcept;

// Back to their state at start-up: nobody waiting. For the crash restart, whose processes are
// all gone; nothing happens before the queue was created.
void reset_wake_ups() noexcept;

}  // namespace norv::audit::events
