#pragma once

#include <atomic>
#include <cstdint>

namespace norv::buddy {

inline constexpr std::uint8_t kUnlocked = 0;
inline constexpr std::uint8_t kLocked = 1;

struct RegionHeader {
  // The unused bytes are left as they are: the layout leaves them unwritten.
  explicit RegionHeader(std::uint64_t free) noexcept : free_bytes(free), lock(kUnlocked) {}

  std::atomic<std::uint64_t> free_bytes;
  std::atomic<std::uint8_t> lock;
  std::uint8_t unused[7];
};

// Other processes reach these atomics through the shared mapping: they must not hide a lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint8_t>::is_always_lock_free);
static_assert(sizeof(RegionHeader) == 16);

}  // namespace norv::buddy
