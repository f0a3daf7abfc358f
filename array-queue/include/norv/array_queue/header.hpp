#pragma once

#include <cstdint>

namespace norv::queue {

// The queue's fixed sizes. Counters and stamps are positions: the bits below the lap are a slot
// index, the bits above count laps. The lap is a power of two above the capacity, so an index
// never reaches it.
struct Header {
  // capacity >= 1. The lap is the smallest power of two >= capacity + 1.
  explicit Header(std::uint64_t capacity);

  std::uint64_t capacity;
  std::uint64_t lap;

  std::uint64_t index_of(std::uint64_t position) const noexcept { return position & (lap - 1); }
  std::uint64_t laps_of(std::uint64_t position) const noexcept { return position & ~(lap - 1); }
  // The position after this one: the next index, or index 0 of the next lap after the last slot.
  std::uint64_t next(std::uint64_t position) const noexcept {
    return index_of(position) + 1 < capacity ? position + 1 : laps_of(position) + lap;
  }
};

}  // namespace norv::queue
