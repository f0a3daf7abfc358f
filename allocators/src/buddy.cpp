/*
 * Translates byte sizes into tree positions and changes the tree under the region's lock. Orders
 * count up from the minimal block and levels count down from the root, so level = levels_ - order.
 * Both allocate and deallocate go through order_for, so the size given back must lead to the order
 * that was allocated.
 */
#include <bit>

#include "norv/allocators/buddy.hpp"
#include "region_header.hpp"

namespace norv::buddy {

std::optional<std::uint8_t> BuddyAllocator::order_for(std::uint64_t size) const noexcept {
  // The minimal block is a power of two: shifts and masks in place of divisions.
  const int shift = std::countr_zero(minimal_block_);
  // With a minimal block of 16, size 40 gives 2 + 1 = 3 blocks, which round up to 4, order 2.
  std::uint64_t blocks = size == 0 ? 1 : (size >> shift) + ((size & (minimal_block_ - 1)) != 0);
  // Above 2^63 bit_ceil has no representable result and is undefined.
  if (blocks > (std::uint64_t{1} << 63)) return std::nullopt;
  auto order = static_cast<std::uint8_t>(std::countr_zero(std::bit_ceil(blocks)));
  if (order > levels_) return std::nullopt;
  return order;
}

Result<Allocation, AllocationFailure> BuddyAllocator::allocate(std::uint64_t alignment, std::uint64_t size) noexcept {
  // Too large for the data area: refused before spinning for the lock.
  auto order = order_for(size);
  if (!order) return err(AllocationFailure{alignment, size});
  ExclusiveLock lock(*this);
  auto block = lock.allocate(static_cast<std::uint8_t>(levels_ - *order), alignment);
  if (!block) return err(AllocationFailure{alignment, size});
  return *block;
}

void BuddyAllocator::deallocate(void* ptr, std::uint64_t, std::uint64_t size) noexcept {
  auto order = order_for(size).value_or(levels_);
  const int block_shift = std::countr_zero(minimal_block_) + order;
  ExclusiveLock lock(*this);
  // With 64-byte blocks, offset 192 is index 3 of its level.
  auto index = static_cast<std::uint64_t>(static_cast<std::byte*>(ptr) - data_) >> block_shift;
  lock.free_node(static_cast<std::uint8_t>(levels_ - order), index);
}

ExclusiveLock BuddyAllocator::lock() const noexcept { return ExclusiveLock(*this); }

std::uint64_t BuddyAllocator::free_bytes() const noexcept { return header_->free_bytes.load(); }

}  // namespace norv::buddy
