#include "norv/audit/events/queue.hpp"

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "largest_block.hpp"
#include "norv/core/failure.hpp"
#include "norv/shmem_utils/memmap.hpp"
#include "wake_ups.hpp"

namespace norv::audit::events {
namespace {

constexpr std::uint64_t kMinimalBlock = 1024;

// A value set once and then only read, in storage that is never destroyed: no destructor of
// it runs at exit. Start-up sets the cells on its one thread; the release store still lets a
// reader on any thread see the value whole.
template <class T>
class OnceCell {
 public:
  T* get() const noexcept { return value_.load(std::memory_order_acquire); }

  T* set(T value) noexcept {
    T* placed = ::new (static_cast<void*>(storage_)) T(std::move(value));
    value_.store(placed, std::memory_order_release);
    return placed;
  }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
  std::atomic<T*> value_{nullptr};
};

OnceCell<shmem::ShmemAlloc> queue_allocator_cell;  // QUEUE_ALLOCATOR
OnceCell<EventQueue> event_queue_cell;             // EVENT_QUEUE
std::atomic<std::atomic<bool>*> consumer_flag{nullptr};
std::atomic<std::uint64_t> largest_block{0};
std::atomic<bool> active{false};  // EXTENSION_ACTIVE

// The largest block the arena hands out right after the queue took its blocks: no later state
// of the arena has a larger one free.
std::uint64_t probe_largest_block(shmem::ShmemAlloc arena) noexcept {
  for (std::uint64_t size = arena.buddy().data_size(); size >= arena.buddy().minimal_block(); size /= 2) {
    alloc::Block block = arena.allocate({size, 1});
    if (block) {
      arena.deallocate(block.ptr, {size, 1});
      return size;
    }
  }
  return 0;
}

static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

const shmem::ShmemAlloc* queue_allocator() noexcept { return queue_allocator_cell.get(); }
EventQueue* event_queue() noexcept { return event_queue_cell.get(); }
std::uint64_t largest_event_block() noexcept { return largest_block.load(std::memory_order_relaxed); }

Result<void, shmem::InitializationError> create_queue_allocator(std::uint64_t queue_memory) {
  if (queue_allocator_cell.get() != nullptr) return {};
  auto arena = shmem::ShmemAlloc::create(queue_memory, kMinimalBlock);
  if (!arena) return err(std::move(arena).error());
  queue_allocator_cell.set(std::move(arena).value());
  return {};
}

Result<void, alloc::raw_vec::Error> create_event_queue(std::uint64_t capacity) {
  if (event_queue_cell.get() != nullptr) return {};
  const shmem::ShmemAlloc* arena = queue_allocator();
  check(arena != nullptr, "the event queue needs the queue arena");

  auto queue = EventQueue::create(capacity, *arena, *arena);
  if (!queue) return err(std::move(queue).error());
  // The flag and the wake-ups live in mappings of their own, so that they take nothing from the
  // configured queue memory. Without them the queue is dropped again, which gives its blocks back.
  constexpr alloc::Layout kFlagLayout{sizeof(std::atomic<bool>), alignof(std::atomic<bool>)};
  alloc::Block flag_block = shmem::MemmapAlloc{}.allocate_block(kFlagLayout);
  if (!flag_block || !wake_ups::create()) return err(alloc::raw_vec::Error::allocator_error());
  largest_block.store(probe_largest_block(*arena), std::memory_order_relaxed);
  consumer_flag.store(::new (flag_block.ptr) std::atomic<bool>(false), std::memory_order_release);
  event_queue_cell.set(std::move(queue).value());
  return {};
}

bool extension_active() noexcept { return active.load(std::memory_order_acquire); }
void set_extension_active(bool value) noexcept { active.store(value, std::memory_order_release); }

void set_consumer_running(bool running) noexcept {
  if (std::atomic<bool>* flag = consumer_flag.load(std::memory_order_acquire)) flag->store(running);
}

bool consumer_running() noexcept {
  std::atomic<bool>* flag = consumer_flag.load(std::memory_order_acquire);
  return flag != nullptr && flag->load();
}

std::optional<Event> take_event() {
  EventQueue* queue = event_queue();
  if (queue == nullptr) return std::nullopt;
  auto popped = queue->pop();
  if (!popped) return std::nullopt;
  auto decoded = [&] {
    // The buffer goes back to the arena here, before the result is looked at.
    SerializedEvent entry = std::move(popped).value();
    return entry.deserialize();
  }();
  wake_ups::ring_for_room(*queue);
  if (!decoded) fail("Event deserialization failed: " + decoded.error().message());
  return std::move(decoded).value();
}

}  // namespace norv::audit::events
