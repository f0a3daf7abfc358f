/*
 * Hands out blocks by advancing one atomic offset kept at the start of the mapping, so forked
 * processes draw from the same space and update the same counters. A tag just below each block
 * keeps its layout for deallocate to compare.
 */
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "norv/alloc_collections/allocator.hpp"

namespace norv::queue::testing {

// A bump allocator over a shared anonymous mapping made before any fork. It never reuses
// memory; it counts what was given back and checks it was given back as it was handed out.
class SharedTestArena {
  struct State {
    std::atomic<std::uint64_t> used;
    std::atomic<std::uint64_t> live_blocks;
    std::atomic<std::uint64_t> layout_mismatches;
    std::uint64_t size;
  };
  struct BlockTag {
    alloc::Layout layout;
  };

 public:
  static SharedTestArena map(std::uint64_t size) {
    void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* state = ::new (region) State{{sizeof(State)}, {0}, {0}, size};
    return SharedTestArena(state);
  }

  void unmap() { ::munmap(state_, state_->size); }

  alloc::Block allocate(alloc::Layout layout) noexcept {
    std::uint64_t align = layout.align < alignof(BlockTag) ? alignof(BlockTag) : layout.align;
    // Room for the tag and for the worst shift when aligning, so the block still ends inside its
    // reservation.
    std::uint64_t room = layout.size + align + sizeof(BlockTag);
    std::uint64_t start = state_->used.fetch_add(room);
    // The offset is not moved back on failure, so once one request fails, later ones fail too.
    if (start + room > state_->size) return {};
    auto base = reinterpret_cast<std::uintptr_t>(state_) + start + sizeof(BlockTag);
    // Rounds up to the alignment: with align 64, an address ending in 0x48 moves to 0x80. The tag
    // still fits below, as its size was added first.
    base = (base + align - 1) & ~(align - 1);
    ::new (reinterpret_cast<BlockTag*>(base) - 1) BlockTag{layout};
    ++state_->live_blocks;
    return {reinterpret_cast<void*>(base), layout.size};
  }

  void deallocate(void* ptr, alloc::Layout layout) noexcept {
    if (!(static_cast<BlockTag*>(ptr)[-1].layout == layout)) ++state_->layout_mismatches;
    --state_->live_blocks;
  }

  std::uint64_t live_blocks() const { return state_->live_blocks; }
  std::uint64_t layout_mismatches() const { return state_->layout_mismatches; }

 private:
  explicit SharedTestArena(State* state) : state_(state) {}
  State* state_;
};

static_assert(alloc::Allocator<SharedTestArena>);

}  // namespace norv::queue::testing
