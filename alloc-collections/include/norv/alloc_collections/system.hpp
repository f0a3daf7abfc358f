#pragma once

#include <cstdint>

#include "norv/alloc_collections/allocator.hpp"

namespace norv::alloc {

// How the C heap serves a layout: plain malloc, or posix_memalign with this alignment.
struct HeapCall {
  bool aligned = false;
  std::uint64_t alignment = 0;

  friend bool operator==(const HeapCall&, const HeapCall&) = default;
};

// The C heap. malloc already aligns to 16 for any size at least as large as the alignment.
struct System {
  static HeapCall heap_call_for(Layout layout) noexcept;

  Block allocate(Layout layout) noexcept;
  void deallocate(void* ptr, Layout layout) noexcept;

  Block allocate_block(Layout layout) noexcept { return allocate(layout); }
  void deallocate_block(void* ptr, Layout layout) noexcept { deallocate(ptr, layout); }
};

static_assert(Allocator<System> && AllocatorBridge<System>);

}  // namespace norv::alloc
