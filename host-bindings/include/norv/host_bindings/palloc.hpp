#pragma once

#include <cstddef>
#include <thread>

#include "host/memory.h"
#include "norv/alloc_collections/allocator.hpp"

namespace norv::bindings::palloc {

// One host memory context as an allocator. Host memory contexts belong to the process's main
// thread; the allocator refuses every other thread. It owns nothing: the context is the host's.
class MemoryContextAllocator {
 public:
  // Internal failure unless called on the main thread (process id == kernel thread id).
  static MemoryContextAllocator with_context(MemoryContext context);
  static MemoryContextAllocator current();

  // Makes this context the host's current one and returns the previous one, to restore it.
  MemoryContextAllocator set_global() &&;

  // A block from the context, zeroed on request; the host raises ERROR when memory is out,
  // which reaches the caller as HostErrorPending.
  void* allocate(std::size_t size, bool zeroed) const;

  // The allocator interface: quiet failures (null, or nothing released) off the owner thread.
  alloc::Block allocate(alloc::Layout layout) const noexcept;
  void deallocate(void* ptr, alloc::Layout layout) const noexcept;

  MemoryContext context() const noexcept { return context_; }
  std::thread::id owner() const noexcept { return owner_; }

 private:
  MemoryContextAllocator(std::thread::id owner, MemoryContext context) noexcept : owner_(owner), context_(context) {}
  void check_owner() const;
  bool on_owner_thread() const noexcept { return std::this_thread::get_id() == owner_; }

  std::thread::id owner_;
  MemoryContext context_;
};

static_assert(alloc::Allocator<MemoryContextAllocator>);

}  // namespace norv::bindings::palloc
