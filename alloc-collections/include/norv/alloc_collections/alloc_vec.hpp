#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "norv/alloc_collections/allocator.hpp"
#include "norv/alloc_collections/raw_vec.hpp"
#include "norv/core/error.hpp"
#include "norv/core/failure.hpp"
#include "norv/core/result.hpp"

namespace norv::alloc {

// A growable array whose storage comes from the allocator it holds. The whole value (storage,
// length and allocator handle) may be moved to another process through shared memory, which
// then gives the storage back to the same arena.
template <class T, AllocatorBridge A>
class AllocVec {
 public:
  static AllocVec new_in(A alloc) noexcept { return AllocVec(raw_vec::RawVec<T, A>(std::move(alloc))); }

  static Result<AllocVec, raw_vec::Error> try_with_capacity_in(std::uint64_t capacity, A alloc) {
    auto buf = raw_vec::RawVec<T, A>::try_with_capacity_in(capacity, std::move(alloc));
    if (!buf) return err(std::move(buf).error());
    return AllocVec(std::move(buf).value());
  }

  AllocVec(AllocVec&& other) noexcept : buf_(std::move(other.buf_)), len_(std::exchange(other.len_, 0)) {}
  AllocVec& operator=(AllocVec&& other) noexcept {
    if (this != &other) {
      buf_ = std::move(other.buf_);
      len_ = std::exchange(other.len_, 0);
    }
    return *this;
  }

  T* data() noexcept { return buf_.ptr(); }
  const T* data() const noexcept { return buf_.ptr(); }
  std::uint64_t size() const noexcept { return len_; }
  std::uint64_t capacity() const noexcept { return buf_.capacity(); }
  const A& allocator() const noexcept { return buf_.allocator(); }
  std::span<const T> span() const noexcept { return {buf_.ptr(), static_cast<std::size_t>(len_)}; }

  Result<void, raw_vec::Error> try_reserve(std::uint64_t additional) {
    return buf_.try_reserve_internal(len_, additional);
  }

  // Appends into room made by an earlier try_reserve.
  void push_within_capacity(T value) {
    check(len_ < buf_.capacity(), "push beyond the reserved capacity");
    buf_.ptr()[len_++] = value;
  }

  // The byte sink of the event encoder: all bytes are appended, or nothing changes.
  Result<void, IoError> write_all(std::span<const std::byte> bytes)
    requires std::same_as<T, std::uint8_t>
  {
    if (bytes.empty()) return {};
    std::uint64_t end = 0;
    if (__builtin_add_overflow(len_, bytes.size(), &end)) {
      return err(IoError::other("Length doesn't fit into the size type"));
    }
    if (auto grown = try_reserve(bytes.size()); !grown) {
      return err(IoError::other(std::make_shared<raw_vec::Error>(std::move(grown.error()))));
    }
    std::memcpy(buf_.ptr() + len_, bytes.data(), bytes.size());
    len_ = end;
    return {};
  }

  void flush() noexcept {}

 private:
  explicit AllocVec(raw_vec::RawVec<T, A> buf) noexcept : buf_(std::move(buf)) {}

  raw_vec::RawVec<T, A> buf_;
  std::uint64_t len_ = 0;
};

}  // namespace norv::alloc
