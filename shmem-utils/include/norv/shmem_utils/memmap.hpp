#pragma once

#include "norv/alloc_collections/allocator.hpp"

namespace norv::shmem {

// Whole anonymous shared mappings, zero-filled, inherited by processes forked later.
struct MemmapAlloc {
  alloc::Block allocate_block(alloc::Layout layout) noexcept;
  void deallocate_block(void* ptr, alloc::Layout layout) noexcept;
};

static_assert(alloc::AllocatorBridge<MemmapAlloc>);

}  // namespace norv::shmem
