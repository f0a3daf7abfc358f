#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "norv/alloc_collections/raw_vec.hpp"
#include "norv/array_queue/array_queue.hpp"
#include "norv/audit/events/model.hpp"
#include "norv/audit/events/serialized_event.hpp"
#include "norv/core/result.hpp"
#include "norv/shmem_utils/allocator.hpp"
#include "norv/shmem_utils/initialization_error.hpp"

// The process-wide state through which events travel from every server process to the worker.
// Start-up creates it in the parent process, before any other server process is forked, so
// every process reaches the same arena and queue at the same addresses. None of it is ever
// destroyed: every forked process exits, and dropping the queue there would give the events
// still queued back to the arena.
namespace norv::audit::events {

using EventQueue = queue::ArrayQueue<SerializedEvent, shmem::ShmemAlloc, shmem::ShmemAlloc>;

// The queue arena, or null before it was created.
const shmem::ShmemAlloc* queue_allocator() noexcept;
// The event queue, or null before it was created.
EventQueue* event_queue() noexcept;

// Creates the queue arena: `queue_memory` bytes, minimal block 1024. Nothing happens when it
// exists already.
Result<void, shmem::InitializationError> create_queue_allocator(std::uint64_t queue_memory);
// Creates the event queue of `capacity` slots in the queue arena, and the consumer flag with it
// (clear). Nothing happens when the queue exists already. A capacity of 0 is an internal failure.
Result<void, alloc::raw_vec::Error> create_event_queue(std::uint64_t capacity);

// The host's parent process, whose hooks may wait only briefly; 0 for none. Only the parent
// initialises shared memory, which is where it is set.
void set_parent_process(pid_t pid) noexcept;
bool in_parent_process() noexcept;

// Process-local: set by start-up, cleared by unload; inherited by fork.
bool extension_active() noexcept;
void set_extension_active(bool active) noexcept;

// Shared by every process: which process drains the queue. Setting it records the calling
// process: start-up's parent, standing for the worker it is about to start, then the worker
// itself; the worker clears it on every way out it runs code on. Running means the recorded
// process still exists, so a killed worker reads as stopped at once. Without a queue the flag
// does not exist: it reads clear and setting it does nothing.
void set_consumer_running(bool running) noexcept;
// The worker ended of its own accord (a stop, or no output to deliver to): the host does not
// start it again, not even after a crash restart.
void retire_consumer() noexcept;
// Whether a process is recorded, without asking the system whether it still exists: for every
// event. Whether it runs is asked only before a wait for it.
bool consumer_expected() noexcept;
bool consumer_running() noexcept;

// After a crash restart, in the parent before it forks again: the arena made whole again under
// a new, empty queue of the same capacity (whatever the dead processes left in the arena's
// lock, its blocks and the queue's slots is forgotten), and the parent standing for the worker
// that the host starts again. Gives how many events the old queue held, which are lost;
// nothing when there is no queue.
std::optional<std::uint64_t> reinitialize_queue();

// The worker's side: the oldest queued event, decoded, with its buffer given back to the arena;
// nothing when the queue is empty or absent. A buffer that does not decode can only come from
// corrupted shared memory, which is an internal failure.
std::optional<Event> take_event();

// The worker's last word when the server's parent process died: it leaves at once, and the
// events still queued are lost with the server's shared memory.
void report_events_left_behind();

}  // namespace norv::audit::events
