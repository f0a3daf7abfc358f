#include "norv/audit/events/queue.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <new>
#include <utility>

#include "largest_block.hpp"
#include "norv/allocators/buddy.hpp"
#include "norv/core/bounded_wait.hpp"
#include "norv/host_bindings/elog.hpp"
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

  // Only while no other thread or process reads the cell: after a crash, in the parent.
  void replace(T value) noexcept {
    get()->~T();
    ::new (static_cast<void*>(storage_)) T(std::move(value));
  }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
  std::atomic<T*> value_{nullptr};
};

OnceCell<shmem::ShmemAlloc> queue_allocator_cell;  // QUEUE_ALLOCATOR
OnceCell<EventQueue> event_queue_cell;             // EVENT_QUEUE
// The process that drains the queue, 0 for none, kRetired once the worker ended for good. A pid rather than a bool: a worker killed by
// SIGKILL runs no code on its way out, so only its absence can tell that it is gone.
std::atomic<std::atomic<pid_t>*> consumer_flag{nullptr};
std::atomic<std::uint64_t> largest_block{0};
pid_t parent_process = 0;
constexpr pid_t kRetired = -1;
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

static_assert(std::atomic<pid_t>::is_always_lock_free);

// The consumer's stalls: each reported once when it begins, not at every turn that meets it.
bool pop_stall = false;
bool free_stall = false;

void report_once(bool& stalled, fmt::format_string<std::int64_t> text) {
  if (stalled) return;
  stalled = true;
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(shared_wait_limit());
  bindings::elog::report(bindings::elog::Level::Warning, bindings::elog::Site("norv_audit::processing"), text,
                         static_cast<std::int64_t>(bound.count()));
}

// A process that exists; one of another user still counts (EPERM).
bool process_exists(pid_t pid) noexcept { return ::kill(pid, 0) == 0 || errno == EPERM; }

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
  constexpr alloc::Layout kFlagLayout{sizeof(std::atomic<pid_t>), alignof(std::atomic<pid_t>)};
  alloc::Block flag_block = shmem::MemmapAlloc{}.allocate_block(kFlagLayout);
  if (!flag_block || !wake_ups::create()) return err(alloc::raw_vec::Error::allocator_error());
  largest_block.store(probe_largest_block(*arena), std::memory_order_relaxed);
  consumer_flag.store(::new (flag_block.ptr) std::atomic<pid_t>(0), std::memory_order_release);
  event_queue_cell.set(std::move(queue).value());
  return {};
}

// Asked for every event, so a plain load rather than a getpid() system call: a forked child
// forgets the parent's pid as it starts. Only should that handler fail to register does every
// question ask the system.
bool children_forget_parent = false;

void set_parent_process(pid_t pid) noexcept {
  static const bool registered = ::pthread_atfork(nullptr, nullptr, [] { parent_process = 0; }) == 0;
  children_forget_parent = registered;
  parent_process = pid;
}
bool in_parent_process() noexcept {
  return parent_process != 0 && (children_forget_parent || parent_process == ::getpid());
}

bool extension_active() noexcept { return active.load(std::memory_order_acquire); }
void set_extension_active(bool value) noexcept { active.store(value, std::memory_order_release); }

void set_consumer_running(bool running) noexcept {
  if (std::atomic<pid_t>* flag = consumer_flag.load(std::memory_order_acquire)) flag->store(running ? ::getpid() : 0);
}

void retire_consumer() noexcept {
  if (std::atomic<pid_t>* flag = consumer_flag.load(std::memory_order_acquire)) flag->store(kRetired);
}

bool consumer_expected() noexcept {
  std::atomic<pid_t>* flag = consumer_flag.load(std::memory_order_acquire);
  return flag != nullptr && flag->load(std::memory_order_relaxed) > 0;
}

bool consumer_running() noexcept {
  std::atomic<pid_t>* flag = consumer_flag.load(std::memory_order_acquire);
  if (flag == nullptr) return false;
  const pid_t consumer = flag->load();
  return consumer > 0 && process_exists(consumer);
}

void report_events_left_behind() {
  EventQueue* queue = event_queue();
  bindings::elog::report(bindings::elog::Level::Warning, bindings::elog::Site("norv_audit::processing"),
                         "norv_audit: the server's parent process has died, the audit worker leaves; {} queued audit "
                         "events are lost",
                         queue == nullptr ? 0 : queue->size());
}

std::optional<std::uint64_t> reinitialize_queue() {
  EventQueue* queue = event_queue();
  const shmem::ShmemAlloc* arena = queue_allocator();
  if (queue == nullptr || arena == nullptr) return std::nullopt;
  // A slot claimed and never finished counts too: its event was on its way when it was lost.
  const std::uint64_t lost = queue->size();
  const std::uint64_t capacity = queue->header().capacity;
  arena->reinitialize();
  queue->abandon();
  auto fresh = EventQueue::create(capacity, *arena, *arena);
  check(static_cast<bool>(fresh), "the queue fits the re-initialised arena as it fitted at start-up");
  event_queue_cell.replace(std::move(fresh).value());
  largest_block.store(probe_largest_block(*arena), std::memory_order_relaxed);
  reset_wake_ups();
  // The host starts the worker again unless it had ended for good; until then the parent
  // stands for it, as at start-up.
  std::atomic<pid_t>* flag = consumer_flag.load(std::memory_order_acquire);
  if (flag->load() != kRetired) flag->store(::getpid());
  return lost;
}

std::optional<Event> take_event() {
  EventQueue* queue = event_queue();
  if (queue == nullptr) return std::nullopt;
  auto popped = queue->pop();
  if (!popped) {
    if (popped.error().stalled) {
      report_once(pop_stall, "norv_audit: a slot of the audit queue stayed unfinished for {} ms; the events behind "
                             "it wait until the server restarts");
    } else {
      pop_stall = false;
    }
    return std::nullopt;
  }
  pop_stall = false;
  const std::uint64_t lock_timeouts = buddy::lock_timeouts();
  auto decoded = [&] {
    // The buffer goes back to the arena here, before the result is looked at.
    SerializedEvent entry = std::move(popped).value();
    return entry.deserialize();
  }();
  if (buddy::lock_timeouts() == lock_timeouts) {
    free_stall = false;
  } else {
    report_once(free_stall, "norv_audit: the audit queue memory stayed locked for {} ms; the buffers of the events "
                            "taken meanwhile stay in use until the server restarts");
  }
  wake_ups::ring_for_room(*queue);
  if (!decoded) fail("Event deserialization failed: " + decoded.error().message());
  return std::move(decoded).value();
}

}  // namespace norv::audit::events
