#include <sched.h>
#include <time.h>

#include <atomic>
#include <bit>
#include <cstring>

#include "byte_search.hpp"
#include "norv/allocators/buddy.hpp"
#include "norv/core/bounded_wait.hpp"
#include "region_header.hpp"

namespace norv::buddy {

namespace {

// Out of 1000 failed attempts: 980 pauses, 19 yields and one short sleep.
constexpr unsigned kAttemptsPerSleep = 1000;
constexpr unsigned kAttemptsPerYield = 50;

std::atomic<std::uint64_t> timeouts{0};

void sleep_one_microsecond() noexcept {
  timespec duration{0, 1000};
  ::nanosleep(&duration, nullptr);
}

// While the byte reads locked a compare-and-swap could only fail, and each one would take the
// line away from the holder and from every other waiter: it counts as a failed attempt.
bool try_take(std::atomic<std::uint8_t>& lock) noexcept {
  std::uint8_t expected = kUnlocked;
  return lock.load(std::memory_order_relaxed) == kUnlocked &&
         lock.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
}

std::uint8_t byte_of(NodeState state) noexcept { return static_cast<std::uint8_t>(state); }

// Both nodes of a buddy pair in one store.
void set_pair(std::uint8_t* first, NodeState state) noexcept {
  const std::uint8_t pair[2] = {byte_of(state), byte_of(state)};
  std::memcpy(first, pair, sizeof pair);
}

}  // namespace

ExclusiveLock::ExclusiveLock(const BuddyAllocator& buddy) noexcept
    : buddy_(buddy), held_(try_take(buddy_.header_->lock) || wait_and_take(buddy_.header_->lock)) {}

// Out of line: a lock that is free at once pays neither for the deadline nor for the loop.
bool ExclusiveLock::wait_and_take(std::atomic<std::uint8_t>& lock) noexcept {
  WaitDeadline deadline;
  // The attempt that brought us here failed.
  unsigned attempts = 0;
  for (;;) {
    ++attempts;
    if (attempts == kAttemptsPerSleep) {
      // The clock is read once per round of attempts; its first reading starts the limit.
      if (deadline.passed()) {
        timeouts.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      sleep_one_microsecond();
      attempts = 0;
    } else if (attempts % kAttemptsPerYield == 0) {
      ::sched_yield();
    } else {
      spin_wait_hint();
    }
    if (try_take(lock)) return true;
  }
}

ExclusiveLock::~ExclusiveLock() {
  if (held_) buddy_.header_->lock.exchange(kUnlocked, std::memory_order_seq_cst);
}

std::uint8_t* ExclusiveLock::level_row(std::uint8_t level) const noexcept {
  return buddy_.nodes_ + (std::uint64_t{1} << level) - 1;
}

std::uint64_t ExclusiveLock::block_size(std::uint8_t level) const noexcept {
  return buddy_.minimal_block_ << (buddy_.levels_ - level);
}

NodeState ExclusiveLock::node_state(std::uint8_t level, std::uint64_t index) const noexcept {
  return static_cast<NodeState>(level_row(level)[index]);
}

// The tree walks below keep row pointers and handle fields in locals: every node byte they
// store may alias the handle as far as the compiler knows, which would reload it per store.

void ExclusiveLock::fill_descendants(std::uint8_t level, std::uint64_t index, NodeState state) noexcept {
  // The descendants on each deeper level are one contiguous run of node bytes.
  const std::uint8_t levels = buddy_.levels_;
  std::uint8_t* row = level_row(level);
  std::uint64_t width = std::uint64_t{1} << level;
  for (std::uint8_t depth = 1; level + depth <= levels; ++depth) {
    row += width;
    width *= 2;
    std::memset(row + (index << depth), byte_of(state), std::size_t{1} << depth);
  }
}

std::optional<Allocation> ExclusiveLock::allocate(std::uint8_t level, std::uint64_t alignment) noexcept {
  const std::uint8_t* row = level_row(level);
  const std::uint64_t count = std::uint64_t{1} << level;
  const std::uint64_t size = block_size(level);
  const auto data = reinterpret_cast<std::uintptr_t>(buddy_.data_);
  for (std::uint64_t index = 0;; ++index) {
    index += find_either_byte(row + index, count - index, byte_of(NodeState::Free), byte_of(NodeState::InsideFree));
    if (index == count) return std::nullopt;
    if (((data + index * size) & (alignment - 1)) != 0) continue;
    if (row[index] == byte_of(NodeState::InsideFree)) split_down_to(level, index);
    return occupy_node(level, index);
  }
}

void ExclusiveLock::split_down_to(std::uint8_t level, std::uint64_t index) noexcept {
  // The nearest free ancestor; the root when no level in between is free.
  std::uint64_t width = std::uint64_t{1} << level;
  std::uint8_t* row = buddy_.nodes_ + width - 1;
  std::uint64_t on_path = index;
  do {
    width /= 2;
    row -= width;
    on_path /= 2;
  } while (width > 1 && row[on_path] != byte_of(NodeState::Free));
  const auto ancestor = static_cast<std::uint8_t>(std::countr_zero(width));
  // The index bits below the ancestor, highest first, choose the child on the path.
  std::uint64_t turns = index << (64 - (level - ancestor));
  for (std::uint8_t at = ancestor; at < level; ++at) {
    row[on_path] = byte_of(NodeState::Split);
    row += width;
    width *= 2;
    on_path *= 2;
    set_pair(row + on_path, NodeState::Free);
    on_path += turns >> 63;
    turns <<= 1;
  }
}

Allocation ExclusiveLock::occupy_node(std::uint8_t level, std::uint64_t index) noexcept {
  level_row(level)[index] = byte_of(NodeState::Allocated);
  fill_descendants(level, index, NodeState::InsideAllocated);
  std::uint64_t size = block_size(level);
  buddy_.header_->free_bytes.fetch_sub(size);
  return {buddy_.data_ + index * size, size};
}

void ExclusiveLock::free_node(std::uint8_t level, std::uint64_t index) noexcept {
  fill_descendants(level, index, NodeState::InsideFree);
  const std::uint64_t size = block_size(level);
  std::uint64_t width = std::uint64_t{1} << level;
  std::uint8_t* row = buddy_.nodes_ + width - 1;
  // A node merged with its free buddy would be marked free only to be marked inside its
  // parent's free block at once: only the last node of the climb is stored free.
  while (width > 1 && row[index ^ 1] == byte_of(NodeState::Free)) {
    set_pair(row + (index & ~std::uint64_t{1}), NodeState::InsideFree);
    width /= 2;
    index /= 2;
    row -= width;
  }
  row[index] = byte_of(NodeState::Free);
  buddy_.header_->free_bytes.fetch_add(size);
}

// The allocator's operations live beside the lock and the tree walks so that the compiler
// can inline the whole locked path.

std::optional<std::uint8_t> BuddyAllocator::order_for(std::uint64_t size) const noexcept {
  // The minimal block is a power of two: shifts and masks in place of divisions.
  const int shift = std::countr_zero(minimal_block_);
  std::uint64_t blocks = size == 0 ? 1 : (size >> shift) + ((size & (minimal_block_ - 1)) != 0);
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
  if (!lock.held()) return err(AllocationFailure{alignment, size});
  auto block = lock.allocate(static_cast<std::uint8_t>(levels_ - *order), alignment);
  if (!block) return err(AllocationFailure{alignment, size});
  return *block;
}

void BuddyAllocator::deallocate(void* ptr, std::uint64_t, std::uint64_t size) noexcept {
  auto order = order_for(size).value_or(levels_);
  const int block_shift = std::countr_zero(minimal_block_) + order;
  ExclusiveLock lock(*this);
  // The block stays allocated until the region is re-initialised.
  if (!lock.held()) return;
  auto index = static_cast<std::uint64_t>(static_cast<std::byte*>(ptr) - data_) >> block_shift;
  lock.free_node(static_cast<std::uint8_t>(levels_ - order), index);
}

ExclusiveLock BuddyAllocator::lock() const noexcept { return ExclusiveLock(*this); }

std::uint64_t BuddyAllocator::free_bytes() const noexcept { return header_->free_bytes.load(); }

std::uint64_t lock_timeouts() noexcept { return timeouts.load(std::memory_order_relaxed); }

}  // namespace norv::buddy
