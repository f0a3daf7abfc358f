#pragma once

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

// Process-local: set by start-up, cleared by unload; inherited by fork.
bool extension_active() noexcept;
void set_extension_active(bool active) noexcept;

// Shared by every process: whether the worker that drains the queue is running. Start-up sets
// it once the worker is registered; the worker clears it on every way out. Without a queue the
// flag does not exist: it reads clear and setting it does nothing.
void set_consumer_running(bool running) noexcept;
bool consumer_running() noexcept;

// The worker's side: the oldest queued event, decoded, with its buffer given back to the arena;
// nothing when the queue is empty or absent. A buffer that does not decode can only come from
// corrupted shared memory, which is an internal failure.
std::optional<Event> take_event();

}  // namespace norv::audit::events
