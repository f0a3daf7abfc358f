#pragma once

// An encoded DML-select event written as the event encoder writes it: one write per field,
// in the serialized order (kind index, payload index, query text, optional user name,
// timestamp). Enough to drive the queue arena's buffers the way real events do.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "norv/alloc_collections/alloc_vec.hpp"
#include "norv/shmem_utils/allocator.hpp"

namespace norv::bench {

using EventBuffer = alloc::AllocVec<std::uint8_t, shmem::ShmemAlloc>;

template <class V>
bool write_value(EventBuffer& buffer, V value) {
  std::byte bytes[sizeof(V)];
  std::memcpy(bytes, &value, sizeof(V));
  return bool(buffer.write_all(bytes));
}

inline bool write_text(EventBuffer& buffer, const std::string& text) {
  return write_value<std::uint64_t>(buffer, text.size()) &&
         bool(buffer.write_all(std::as_bytes(std::span(text.data(), text.size()))));
}

inline bool encode_select(EventBuffer& buffer, const std::string& query, const std::string& user) {
  constexpr std::uint32_t kDmlRetrieve = 9;
  return write_value<std::uint32_t>(buffer, kDmlRetrieve) && write_value<std::uint32_t>(buffer, 0) &&
         write_text(buffer, query) && write_value<std::uint8_t>(buffer, 1) && write_text(buffer, user) &&
         write_value<std::int64_t>(buffer, 1767225600) && write_value<std::uint32_t>(buffer, 123456789);
}

// What the consumer reads back: the query text's length and its last byte.
inline std::uint64_t decode_select(const EventBuffer& buffer) {
  std::uint64_t length = 0;
  std::memcpy(&length, buffer.data() + 8, sizeof length);
  return length + buffer.data()[16 + length - 1];
}

}  // namespace norv::bench
