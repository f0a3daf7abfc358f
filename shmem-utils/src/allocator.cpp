/*
 * Builds an arena by checking the sizes, mapping capacity plus metadata and setting up the buddy
 * allocator inside the mapping.
 */
#include "norv/shmem_utils/allocator.hpp"

#include <bit>

#include "norv/shmem_utils/memmap.hpp"

namespace norv::shmem {

Result<ShmemAlloc, InitializationError> ShmemAlloc::create(std::uint64_t capacity, std::uint64_t minimal_block) {
  using E = InitializationError;
  if (minimal_block == 0) return err(E(E::ZeroCapacity{}));
  // Dividing the capacity is not enough: 10000 with blocks of 1000 is refused because 1000 is no
  // power of two.
  if (!std::has_single_bit(minimal_block) || capacity < minimal_block || capacity % minimal_block != 0) {
    return err(E(E::UnalignedCapacity{capacity, minimal_block}));
  }
  std::uint64_t total = 0;
  if (__builtin_add_overflow(capacity, buddy::BuddyAllocator::additional_space(capacity, minimal_block), &total)) {
    return err(E(E::InvalidLayout{capacity, UINT64_MAX}));
  }
  // The minimal block size is also the alignment asked of the mapping.
  alloc::Layout layout{total, minimal_block};
  if (!layout.is_valid()) return err(E(E::InvalidLayout{capacity, total}));

  MemmapAlloc mappings;
  alloc::Block mapping = mappings.allocate_block(layout);
  if (!mapping) return err(E(E::MemoryBuffer{}));
  auto buddy = buddy::BuddyAllocator::initialize(mapping.ptr, total, minimal_block);
  if (!buddy) {
    // Nothing else would unmap the region, as no handle exists yet.
    mappings.deallocate_block(mapping.ptr, layout);
    return err(E(E::BuddyAllocatorInit{std::move(buddy).error()}));
  }
  return ShmemAlloc(buddy.value());
}

}  // namespace norv::shmem
