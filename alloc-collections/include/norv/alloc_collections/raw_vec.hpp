#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "norv/alloc_collections/alloc_layout_error.hpp"
#include "norv/alloc_collections/allocator.hpp"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace norv::alloc::raw_vec {

// The failure of creating or growing vector storage.
class Error final : public norv::Error {
 public:
  struct CapacityOverflow {};
  struct Allocation {
    AllocLayoutError source;
  };
  using Variant = std::variant<CapacityOverflow, Allocation>;

  explicit Error(Variant variant) : variant_(std::move(variant)) {}
  static Error capacity_overflow() { return Error(CapacityOverflow{}); }
  static Error allocator_error() {
    return Error(Allocation{AllocLayoutError(AllocLayoutError::AllocatorError{})});
  }

  const Variant& variant() const noexcept { return variant_; }
  bool is_allocator_error() const noexcept {
    const auto* allocation = std::get_if<Allocation>(&variant_);
    return allocation != nullptr && allocation->source.is_allocator_error();
  }

  std::string message() const override;
  const norv::Error* source() const noexcept override;

 private:
  Variant variant_;
};

// For storage of a fixed element count, where there is no result to carry the error.
[[noreturn]] void capacity_overflow();
[[noreturn]] void invalid_layout();

// Storage for at least `capacity` elements from one allocator; the capacity recorded is the
// whole usable length of the block. Capacity 0 owns nothing; its pointer is a non-null
// placeholder that is never handed to the allocator.
template <class T, AllocatorBridge A>
class RawVec {
  // Growth copies the old block bytewise and dropping never runs element destructors.
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit RawVec(A alloc) noexcept : alloc_(std::move(alloc)) {}

  static Result<RawVec, Error> try_with_capacity_in(std::uint64_t capacity, A alloc) {
    RawVec vec(std::move(alloc));
    if (capacity == 0) return vec;
    if (capacity > UINT64_MAX / sizeof(T)) invalid_layout();
    auto layout = Layout::from_size_align(capacity * sizeof(T), alignof(T));
    if (!layout) invalid_layout();
    Block block = vec.alloc_.allocate_block(*layout);
    if (!block) return err(Error::allocator_error());
    vec.ptr_ = static_cast<T*>(block.ptr);
    vec.capacity_ = usable_capacity(block, capacity);
    return vec;
  }

  RawVec(RawVec&& other) noexcept
      : ptr_(std::exchange(other.ptr_, placeholder())),
        capacity_(std::exchange(other.capacity_, 0)),
        alloc_(other.alloc_) {}
  RawVec& operator=(RawVec&& other) noexcept {
    if (this != &other) {
      release();
      ptr_ = std::exchange(other.ptr_, placeholder());
      capacity_ = std::exchange(other.capacity_, 0);
      alloc_ = other.alloc_;
    }
    return *this;
  }
  RawVec(const RawVec&) = delete;
  RawVec& operator=(const RawVec&) = delete;
  ~RawVec() { release(); }

  T* ptr() const noexcept { return ptr_; }
  std::uint64_t capacity() const noexcept { return capacity_; }
  const A& allocator() const noexcept { return alloc_; }

  // Room for `additional` elements after the first `length`; on failure nothing changes.
  Result<void, Error> try_reserve_internal(std::uint64_t length, std::uint64_t additional) {
    if (capacity_ - length >= additional) return {};
    std::uint64_t required = 0;
    if (__builtin_add_overflow(length, additional, &required)) return err(Error::capacity_overflow());
    std::uint64_t new_capacity = required > 2 * capacity_ ? required : 2 * capacity_;
    if (new_capacity > UINT64_MAX / sizeof(T)) return err(Error::capacity_overflow());
    auto layout = Layout::from_size_align(new_capacity * sizeof(T), alignof(T));
    if (!layout) return err(Error::capacity_overflow());

    Block block = alloc_.allocate_block(*layout);
    if (!block) return err(Error::allocator_error());
    if (capacity_ > 0) {
      std::memcpy(block.ptr, ptr_, capacity_ * sizeof(T));
      alloc_.deallocate_block(ptr_, current_layout());
    }
    ptr_ = static_cast<T*>(block.ptr);
    capacity_ = usable_capacity(block, new_capacity);
    return {};
  }

 private:
  static T* placeholder() noexcept { return reinterpret_cast<T*>(alignof(T)); }

  // The whole block counts: an arena hands out at least its minimal block, and an event that
  // fits there must not pay for further growth. Every allocator takes the usable length back
  // as the size of the block.
  static std::uint64_t usable_capacity(Block block, std::uint64_t asked) noexcept {
    std::uint64_t usable = block.len / sizeof(T);
    return usable > asked ? usable : asked;
  }

  Layout current_layout() const noexcept { return {capacity_ * sizeof(T), alignof(T)}; }

  void release() noexcept {
    if (capacity_ > 0) alloc_.deallocate_block(ptr_, current_layout());
    ptr_ = placeholder();
    capacity_ = 0;
  }

  T* ptr_ = placeholder();
  std::uint64_t capacity_ = 0;
  A alloc_;
};

}  // namespace norv::alloc::raw_vec
