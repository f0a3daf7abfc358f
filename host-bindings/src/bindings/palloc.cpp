/*
 * Hands out memory from one host memory context, tied to the thread that created the handle.
 * Creating a handle requires the process's main thread and stores that thread's id. The throwing
 * calls check the id and fail loudly, while the noexcept allocator interface turns a wrong thread
 * or a pending host error into an empty block.
 */
#include "norv/host_bindings/palloc.hpp"

#include <unistd.h>

#include <fmt/std.h>

#include "norv/core/failure.hpp"
#include "norv/host_bindings/host_call.hpp"

namespace norv::bindings::palloc {
namespace {
constexpr std::string_view kMainThreadOnly = "Memory contexts must only be used from the main thread";
}

MemoryContextAllocator MemoryContextAllocator::with_context(MemoryContext context) {
  // On Linux the main thread's id equals the process id, so the comparison fails on any other
  // thread.
  check_eq(::getpid(), static_cast<pid_t>(::gettid()), kMainThreadOnly);
  return MemoryContextAllocator(std::this_thread::get_id(), context);
}

MemoryContextAllocator MemoryContextAllocator::current() { return with_context(CurrentMemoryContext); }

MemoryContextAllocator MemoryContextAllocator::set_global() && {
  check_owner();
  // The returned handle wraps the context that was current before, so calling set_global on it
  // undoes the switch.
  MemoryContext previous = MemoryContextSwitchTo(context_);
  return MemoryContextAllocator(owner_, previous);
}

void MemoryContextAllocator::check_owner() const { check_eq(std::this_thread::get_id(), owner_, kMainThreadOnly); }

void* MemoryContextAllocator::allocate(std::size_t size, bool zeroed) const {
  check_owner();
  return zeroed ? host_call(MemoryContextAllocZero, context_, size) : host_call(MemoryContextAlloc, context_, size);
}

alloc::Block MemoryContextAllocator::allocate(alloc::Layout layout) const noexcept {
  if (!on_owner_thread()) return {};
  void* ptr = nullptr;
  try {
    ptr = allocate(static_cast<std::size_t>(layout.size), false);
  } catch (const HostErrorPending&) {
    // The interface reports failures as values; the entry point passes the host's error on.
    return {};
  }
  // A misaligned block stays in the context and goes with it.
  if (reinterpret_cast<std::uintptr_t>(ptr) % layout.align != 0) return {};
  return {ptr, layout.size};
}

void MemoryContextAllocator::deallocate(void* ptr, alloc::Layout) const noexcept {
  // On another thread the block is left in its context, not freed.
  if (!on_owner_thread()) return;
  // pfree never raises.
  pfree(ptr);
}

}  // namespace norv::bindings::palloc
