#include <bit>
#include <cstdint>
#include <optional>

#include "arithmetic.hpp"
#include "norv/allocators/buddy.hpp"

namespace norv::buddy {

namespace {
// The free-byte count, the lock byte and 7 unused bytes.
constexpr std::uint64_t kHeaderSize = 16;
}  // namespace

std::optional<std::uint64_t> BuddyAllocator::metadata_size(std::uint8_t levels) noexcept {
  if (levels >= 63) return std::nullopt;
  // 2^(levels+1) - 1 node bytes after the header.
  return (std::uint64_t{2} << levels) + kHeaderSize - 1;
}

std::optional<std::uint64_t> BuddyAllocator::effective_space(std::uint8_t levels,
                                                             std::uint64_t minimal_block) noexcept {
  if (levels >= 64 || (minimal_block != 0 && std::countl_zero(minimal_block) < levels)) return std::nullopt;
  return minimal_block << levels;
}

std::uint64_t BuddyAllocator::additional_space(std::uint64_t capacity, std::uint64_t minimal_block) noexcept {
  // The metadata of the deepest tree whose data area fits in capacity: 2^b node bytes and
  // header, where 2^(b-1) <= capacity / minimal_block < 2^b.
  auto bits = static_cast<unsigned>(std::bit_width(capacity / minimal_block));
  if (bits >= 64) return UINT64_MAX;
  std::uint64_t metadata = (std::uint64_t{1} << bits) + kHeaderSize - 1;
  return round_up(metadata, minimal_block).value_or(UINT64_MAX);
}

}  // namespace norv::buddy
