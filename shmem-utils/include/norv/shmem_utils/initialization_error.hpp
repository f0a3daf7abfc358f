/*
 * Describes a failed arena creation as one alternative of a variant, so a caller can branch on the
 * kind or use the text and cause.
 */
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "norv/alloc_collections/allocator.hpp"
#include "norv/allocators/initialization_error.hpp"
#include "norv/core/error.hpp"

namespace norv::shmem {

// Why an arena could not be created; nothing stays mapped.
class InitializationError final : public Error {
 public:
  // Stands for a minimal block size of zero; a zero capacity with a valid block size gives
  // UnalignedCapacity.
  struct ZeroCapacity {};
  struct InvalidLayout {
    // required_space includes the metadata, or is UINT64_MAX when the sum overflows.
    std::uint64_t required_capacity, required_space;
  };
  struct UnalignedCapacity {
    std::uint64_t capacity, min_block_size;
  };
  struct BuddyAllocatorInit {
    buddy::InitializationError source;
  };
  struct MemoryBuffer {
    alloc::AllocError source;
  };
  using Variant = std::variant<ZeroCapacity, InvalidLayout, UnalignedCapacity, BuddyAllocatorInit, MemoryBuffer>;

  template <class V>
    requires std::is_constructible_v<Variant, V>
  InitializationError(V variant) : variant_(std::move(variant)) {}

  const Variant& variant() const noexcept { return variant_; }
  std::string message() const override;
  // The pointer refers into this object and must not outlive it.
  const Error* source() const noexcept override;

 private:
  Variant variant_;
};

}  // namespace norv::shmem
