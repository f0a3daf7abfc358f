#pragma once

#include <cstdint>

#include "norv/alloc_collections/allocator.hpp"
#include "norv/allocators/buddy.hpp"
#include "norv/core/result.hpp"
#include "norv/shmem_utils/initialization_error.hpp"

namespace norv::shmem {

// An arena over one anonymous shared mapping managed by a buddy allocator. Create it before
// forking: every process forked later shares the pool through its copy of this handle, and a
// block may be freed by another process than the one that took it. The arena is never unmapped.
//
// Its spin lock is waited for at most norv::shared_wait_limit(), so that a process killed while
// holding it cannot wedge the others: an allocation whose wait ran out fails as exhaustion does,
// a free whose wait ran out leaks its block, and both add one to buddy::lock_timeouts(). The
// host's crash restart then calls reinitialize() in the parent.
class ShmemAlloc {
 public:
  // Maps capacity plus the buddy metadata; offers the largest power-of-two number of minimal
  // blocks that fits in capacity.
  static Result<ShmemAlloc, InitializationError> create(std::uint64_t capacity, std::uint64_t minimal_block);

  // The whole buddy block is the usable length; exhaustion is a null block, never an abort.
  alloc::Block allocate(alloc::Layout layout) noexcept {
    auto block = buddy_.allocate(layout.align, layout.size);
    if (!block) return {};
    return {block->ptr, block->size};
  }
  // Accepts the size asked for or the usable length reported.
  void deallocate(void* ptr, alloc::Layout layout) noexcept { buddy_.deallocate(ptr, layout.align, layout.size); }

  alloc::Block allocate_block(alloc::Layout layout) noexcept { return allocate(layout); }
  void deallocate_block(void* ptr, alloc::Layout layout) noexcept { deallocate(ptr, layout); }

  // Every block free again and the lock clear; every copy of this handle stays valid. Only
  // while no other process uses the arena: after a crash, in the parent, before forking again.
  void reinitialize() const noexcept { buddy_.reinitialize(); }

  std::uint64_t free_bytes() const noexcept { return buddy_.free_bytes(); }
  const buddy::BuddyAllocator& buddy() const noexcept { return buddy_; }

 private:
  explicit ShmemAlloc(buddy::BuddyAllocator buddy) noexcept : buddy_(buddy) {}

  buddy::BuddyAllocator buddy_;
};

static_assert(alloc::Allocator<ShmemAlloc> && alloc::AllocatorBridge<ShmemAlloc>);

}  // namespace norv::shmem
