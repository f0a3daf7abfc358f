/*
 * Records why a region was rejected, with one alternative for each reason and the numbers that led
 * to it. The values are plain integers, even the region's begin address, so the error can outlive
 * the region it describes.
 */
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "norv/core/error.hpp"

namespace norv::buddy {

// Why a region cannot be laid out for the buddy allocator. None has a source.
class InitializationError final : public Error {
 public:
  struct MinimalBlockZero {};
  struct MinimalBlockNotPowerOfTwo {
    std::uint64_t minimal_block;
  };
  struct MinimalBlockTooLarge {
    std::uint64_t minimal_block, total_memory;
  };
  struct Misaligned {
    std::uint64_t begin, alignment;
  };
  struct NotEnoughMemory {
    std::uint64_t minimal_block, total_memory;
  };
  struct TooManyLevels {
    std::uint64_t total_memory;
    std::uint32_t max_level;
    std::uint64_t minimal_block;
  };
  struct LastPointerOutOfBounds {};
  using Variant = std::variant<MinimalBlockZero, MinimalBlockNotPowerOfTwo, MinimalBlockTooLarge, Misaligned,
                               NotEnoughMemory, TooManyLevels, LastPointerOutOfBounds>;

  // Deliberately implicit: a function can return an alternative where this error is expected. The
  // constraint admits only types from which the variant can be built.
  template <class V>
    requires std::is_constructible_v<Variant, V>
  InitializationError(V variant) : variant_(variant) {}

  const Variant& variant() const noexcept { return variant_; }
  std::string message() const override;

 private:
  Variant variant_;
};

}  // namespace norv::buddy
