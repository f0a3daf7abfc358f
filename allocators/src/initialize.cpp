#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "arithmetic.hpp"
#include "norv/allocators/buddy.hpp"
#include "region_header.hpp"

namespace norv::buddy {

namespace {

constexpr std::uint64_t kHeaderBytes = 17;
constexpr std::uint8_t kLevelCandidates = 64;

// What a tree of `levels` levels leaves unused of the region, or nothing when it does not fit.
std::optional<std::uint64_t> waste_of(std::uint8_t levels, std::uint64_t total, std::uint64_t minimal_block) {
  auto data = BuddyAllocator::effective_space(levels, minimal_block);
  auto metadata = BuddyAllocator::metadata_size(levels);
  if (!data || !metadata) return std::nullopt;
  auto padded_metadata = round_up(*metadata, minimal_block);
  std::uint64_t used = 0;
  if (!padded_metadata || __builtin_add_overflow(*data, *padded_metadata, &used) || used > total) {
    return std::nullopt;
  }
  return total - used;
}

// The level count that wastes least of the region, the smaller one on a tie.
std::optional<std::uint8_t> choose_levels(std::uint64_t total, std::uint64_t minimal_block) {
  std::optional<std::uint8_t> best;
  std::uint64_t best_waste = UINT64_MAX;
  for (std::uint8_t levels = 0; levels < kLevelCandidates; ++levels) {
    auto waste = waste_of(levels, total, minimal_block);
    if (waste && (!best || *waste < best_waste)) {
      best = levels;
      best_waste = *waste;
    }
  }
  return best;
}

std::optional<InitializationError> check_region(std::uintptr_t begin, std::uint64_t total,
                                                std::uint64_t minimal_block) {
  using E = InitializationError;
  if (minimal_block == 0) return E::MinimalBlockZero{};
  if (!std::has_single_bit(minimal_block)) return E::MinimalBlockNotPowerOfTwo{minimal_block};
  if (minimal_block >= total) return E::MinimalBlockTooLarge{minimal_block, total};
  if (begin % minimal_block != 0) return E::Misaligned{begin, minimal_block};
  if (begin % alignof(RegionHeader) != 0) return E::Misaligned{begin, alignof(RegionHeader)};
  if (*round_up(kHeaderBytes, minimal_block) > total) return E::NotEnoughMemory{minimal_block, total};
  return std::nullopt;
}

// Every block free and the lock clear; the data area is not touched.
RegionHeader* write_fresh_state(void* begin, std::uint8_t levels, std::uint64_t data_size) noexcept {
  auto* header = ::new (begin) RegionHeader(data_size);
  auto* nodes = static_cast<std::uint8_t*>(begin) + sizeof(RegionHeader);
  std::memset(nodes, static_cast<int>(NodeState::InsideFree), *BuddyAllocator::metadata_size(levels) - sizeof(RegionHeader));
  nodes[0] = static_cast<std::uint8_t>(NodeState::Free);
  return header;
}

}  // namespace

Result<BuddyAllocator, InitializationError> BuddyAllocator::initialize(void* begin, std::uint64_t total_memory,
                                                                       std::uint64_t minimal_block) {
  auto address = reinterpret_cast<std::uintptr_t>(begin);
  if (auto error = check_region(address, total_memory, minimal_block)) return err(*error);
  auto levels = choose_levels(total_memory, minimal_block);
  // Room for the header but not for one block beside it: nothing can be laid out.
  if (!levels) return err(InitializationError(InitializationError::NotEnoughMemory{minimal_block, total_memory}));

  std::uint64_t data_size = *effective_space(*levels, minimal_block);
  auto* header = write_fresh_state(begin, *levels, data_size);
  auto* nodes = reinterpret_cast<std::uint8_t*>(begin) + sizeof(RegionHeader);

  // All slack goes between the node bytes and the data area, so the data area ends less than
  // one minimal block before the region's end, at an address that is a multiple of the block.
  std::uint64_t data_offset = (total_memory - data_size) & ~(minimal_block - 1);
  std::uintptr_t data = address + data_offset;
  std::uintptr_t last_block = 0;
  if (__builtin_add_overflow(data, data_size - minimal_block, &last_block)) {
    return err(InitializationError(InitializationError::LastPointerOutOfBounds{}));
  }
  return BuddyAllocator(header, nodes, reinterpret_cast<std::byte*>(data), minimal_block, *levels);
}

void BuddyAllocator::reinitialize() const noexcept { write_fresh_state(header_, levels_, data_size()); }

}  // namespace norv::buddy
