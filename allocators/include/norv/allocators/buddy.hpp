#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "norv/allocators/initialization_error.hpp"
#include "norv/core/result.hpp"

namespace norv::buddy {

// One state byte per tree node.
enum class NodeState : std::uint8_t {
  Free = 0,             // the whole block is free and no ancestor is free or allocated
  Allocated = 1,        // the whole block is handed out
  Split = 2,            // the block is divided between the two children
  InsideFree = 3,       // some ancestor is free
  InsideAllocated = 4,  // some ancestor is allocated
};

// A block handed out: its address and its whole size, a power-of-two number of minimal blocks.
struct Allocation {
  void* ptr = nullptr;
  std::uint64_t size = 0;
};

// The request that could not be served, either because it exceeds the data area or because
// no suitable block is free; callers do not tell these apart.
struct AllocationFailure {
  std::uint64_t alignment = 0;
  std::uint64_t size = 0;
};

// The free-byte count and the spin-lock byte at the region's begin.
struct RegionHeader;

class ExclusiveLock;

// How many times this process gave up waiting for a region's lock (see ExclusiveLock), in any
// region; it only grows. Callers compare it before and after to tell a timeout from exhaustion.
std::uint64_t lock_timeouts() noexcept;

// A handle to a region laid out as: 16-byte header, node bytes in level order, padding, and
// the data area. All state lives in the region, so copies of the handle in processes that map
// the region at the same address share one pool.
class BuddyAllocator {
 public:
  // Writes the header and the node bytes; the data area is not touched.
  static Result<BuddyAllocator, InitializationError> initialize(void* begin, std::uint64_t total_memory,
                                                                std::uint64_t minimal_block);

  // Header and node bytes for a tree of `levels` levels below the root.
  static std::optional<std::uint64_t> metadata_size(std::uint8_t levels) noexcept;
  static std::optional<std::uint64_t> effective_space(std::uint8_t levels, std::uint64_t minimal_block) noexcept;
  // What to add to `capacity` so that the region also holds the metadata; minimal_block > 0.
  static std::uint64_t additional_space(std::uint64_t capacity, std::uint64_t minimal_block) noexcept;

  // Fails as when no block is free also when the lock could not be taken in time.
  Result<Allocation, AllocationFailure> allocate(std::uint64_t alignment, std::uint64_t size) noexcept;
  // `size` may be the size asked for or the block size reported; both find the same block.
  // When the lock could not be taken in time the block stays allocated (leaks) until the
  // region is re-initialised.
  void deallocate(void* ptr, std::uint64_t alignment, std::uint64_t size) noexcept;

  // Every block free again and the lock clear, as after initialize; this handle and its copies
  // stay valid. Only while no other process uses the region: after a crash, in the parent,
  // before it forks again. Blocks handed out before are forgotten, not destroyed.
  void reinitialize() const noexcept;

  // Waits, at most the shared wait limit, until this thread holds the region's lock.
  ExclusiveLock lock() const noexcept;

  // Read without the lock: it changes only by atomic add and subtract.
  std::uint64_t free_bytes() const noexcept;

  const void* region_begin() const noexcept { return header_; }
  const std::byte* data_begin() const noexcept { return data_; }
  std::uint64_t data_size() const noexcept { return minimal_block_ << levels_; }
  std::uint64_t minimal_block() const noexcept { return minimal_block_; }
  std::uint8_t levels() const noexcept { return levels_; }

 private:
  friend class ExclusiveLock;

  BuddyAllocator(RegionHeader* header, std::uint8_t* nodes, std::byte* data, std::uint64_t minimal_block,
                 std::uint8_t levels) noexcept
      : header_(header), nodes_(nodes), data_(data), minimal_block_(minimal_block), levels_(levels) {}

  // The order of the smallest block that holds `size`, or nothing when no block can.
  std::optional<std::uint8_t> order_for(std::uint64_t size) const noexcept;

  RegionHeader* header_;
  std::uint8_t* nodes_;
  std::byte* data_;
  std::uint64_t minimal_block_;
  std::uint8_t levels_;
};

// The region while this thread holds its spin lock; every node byte is read and written
// through it. Dropping it releases the lock, also while a failure unwinds.
//
// Taking the lock waits at most norv::shared_wait_limit() (1 s; see norv/core/bounded_wait.hpp):
// a process killed while holding the byte never clears it, and every other process, the
// parent's stop hook included, would spin forever. Until the host's crash restart
// re-initialises the region, each waiter gives up after the limit: held() is false, nothing of
// the tree may be touched, and lock_timeouts() has grown by one. The wait keeps its schedule
// (per 1000 failed attempts 980 pauses, 19 yields and one 1-microsecond sleep) and reads the
// clock once per 1000 attempts; a lock that is free at once reads no clock.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const BuddyAllocator& buddy) noexcept;
  ~ExclusiveLock();

  // False when the wait ran out; the operations below may then not be called.
  bool held() const noexcept { return held_; }

  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  // Takes the first free block of the level whose address is a multiple of `alignment`,
  // splitting the free ancestor it lies in.
  std::optional<Allocation> allocate(std::uint8_t level, std::uint64_t alignment) noexcept;
  Allocation occupy_node(std::uint8_t level, std::uint64_t index) noexcept;
  // Frees the node's block and merges it with free buddies up the tree.
  void free_node(std::uint8_t level, std::uint64_t index) noexcept;

  NodeState node_state(std::uint8_t level, std::uint64_t index) const noexcept;

 private:
  [[gnu::noinline, gnu::cold]] static bool wait_and_take(std::atomic<std::uint8_t>& lock) noexcept;
  std::uint8_t* level_row(std::uint8_t level) const noexcept;
  std::uint64_t block_size(std::uint8_t level) const noexcept;
  void fill_descendants(std::uint8_t level, std::uint64_t index, NodeState state) noexcept;
  void split_down_to(std::uint8_t level, std::uint64_t index) noexcept;

  const BuddyAllocator& buddy_;
  bool held_;
};

}  // namespace norv::buddy
