#include "wake_ups.hpp"

#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "norv/shmem_utils/memmap.hpp"

namespace norv::audit::events {
namespace {

// Apart, so that the producers' look at one doorbell does not share a cache line with the
// worker's at the other.
struct WakeUps {
  // Rung by producers; one waiter, the worker, which may wait for it in an event loop.
  alignas(64) shmem::Doorbell events;
  // Rung by the worker; any number of producers wait at it.
  alignas(64) shmem::Doorbell room;
};

std::atomic<WakeUps*> shared{nullptr};

// Room for this many events wakes the producers waiting for it (fewer in a smaller queue).
constexpr std::uint64_t kRoomBatch = 64;

WakeUps* wake_ups_of_queue() noexcept { return shared.load(std::memory_order_acquire); }

}  // namespace

namespace wake_ups {

bool create() {
  if (wake_ups_of_queue() != nullptr) return true;
  constexpr alloc::Layout kLayout{sizeof(WakeUps), alignof(WakeUps)};
  alloc::Block block = shmem::MemmapAlloc{}.allocate_block(kLayout);
  if (!block) return false;
  // Made before any other process is forked, so every one shares it; without a descriptor the
  // worker is woken by a futex, and an event loop only by its timer.
  const int event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  WakeUps* made = event_fd >= 0 ? ::new (block.ptr) WakeUps{shmem::Doorbell(event_fd), {}} : ::new (block.ptr) WakeUps{};
  shared.store(made, std::memory_order_release);
  return true;
}

void ring_for_events() noexcept {
  if (WakeUps* w = wake_ups_of_queue()) w->events.ring();
}

void ring_for_room(const EventQueue& queue) noexcept {
  // Rung only after a batch of takes while someone waits, or once the queue ran empty: the
  // producers woken together then find room for all of them (slots and arena blocks), and the
  // worker does not pay a wake-up, nor they a lost race, for every event it takes. Only the
  // worker takes events, so the count is its own.
  static std::uint64_t taken_while_waited = 0;
  WakeUps* w = wake_ups_of_queue();
  if (w == nullptr || !w->room.announced()) {
    taken_while_waited = 0;
    return;
  }
  const std::uint64_t batch = std::clamp<std::uint64_t>(queue.header().capacity / 2, 1, kRoomBatch);
  if (++taken_while_waited < batch && queue.size() != 0) return;
  taken_while_waited = 0;
  w->room.ring();
}

shmem::Doorbell* room_bell() noexcept {
  WakeUps* w = wake_ups_of_queue();
  return w != nullptr ? &w->room : nullptr;
}

}  // namespace wake_ups

void wait_for_events(std::chrono::nanoseconds timeout) {
  timing::wait_for(timeout, [](std::chrono::steady_clock::time_point deadline) {
    WakeUps* w = wake_ups_of_queue();
    const EventQueue* queue = event_queue();
    if (w == nullptr || queue == nullptr) return std::this_thread::sleep_until(deadline);
    const shmem::Doorbell::Ticket ticket = w->events.announce();
    if (queue->size() != 0) return;
    w->events.wait(ticket, deadline);
  });
}

IdleWait announce_idle_worker() noexcept {
  WakeUps* w = wake_ups_of_queue();
  const EventQueue* queue = event_queue();
  if (w == nullptr || queue == nullptr) return {false, -1};
  w->events.announce();
  return {queue->size() != 0, w->events.event_fd()};
}

void consume_events_wake() noexcept {
  if (WakeUps* w = wake_ups_of_queue(); w != nullptr && w->events.event_fd() >= 0) w->events.consume();
}

void reset_wake_ups() noexcept {
  if (WakeUps* w = wake_ups_of_queue()) {
    w->events.reset();
    w->room.reset();
  }
}

}  // namespace norv::audit::events
