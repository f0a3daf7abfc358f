#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "norv/alloc_collections/alloc_vec.hpp"
#include "norv/audit/events/decode_error.hpp"
#include "norv/audit/events/encode.hpp"
#include "norv/audit/events/model.hpp"
#include "norv/core/result.hpp"
#include "norv/shmem_utils/allocator.hpp"

namespace norv::audit::events {

// One encoded event in a buffer of the queue arena: the arena handle, the storage pointer, the
// capacity and the length. The handle means the same in every process forked after the arena
// was made, so it travels through a queue slot as it is; dropping it gives the storage back to
// the arena, from whichever process drops it.
class SerializedEvent {
 public:
  using Buffer = alloc::AllocVec<std::uint8_t, shmem::ShmemAlloc>;

  // An empty buffer: no storage until the first byte is written.
  explicit SerializedEvent(shmem::ShmemAlloc arena) noexcept : buffer_(Buffer::new_in(arena)) {}

  SerializedEvent(SerializedEvent&&) noexcept = default;
  SerializedEvent& operator=(SerializedEvent&&) noexcept = default;

  // The byte sink that the encoder writes into.
  Buffer& buffer() noexcept { return buffer_; }
  std::span<const std::uint8_t> bytes() const noexcept { return buffer_.span(); }

  // The event encoded at the start of `bytes`; bytes after it are ignored.
  static Result<Event, DecodeError> decode(std::span<const std::uint8_t> bytes);
  // The event in this buffer, which stays as it is.
  Result<Event, DecodeError> deserialize() const { return decode(bytes()); }

 private:
  Buffer buffer_;
};

// A queue slot takes it by move, which must not fail half-way.
static_assert(std::is_nothrow_move_constructible_v<SerializedEvent>);
static_assert(ByteSink<SerializedEvent::Buffer>);

}  // namespace norv::audit::events
