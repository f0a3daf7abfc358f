#include "norv/array_queue/header.hpp"

#include <bit>

#include "norv/alloc_collections/raw_vec.hpp"

namespace norv::queue {

namespace {
// Above this the lap would not fit in 64 bits; no slot array of such a capacity fits either.
constexpr std::uint64_t kLargestCapacity = (std::uint64_t{1} << 63) - 1;
}  // namespace

Header::Header(std::uint64_t capacity) : capacity(capacity), lap(0) {
  if (capacity > kLargestCapacity) alloc::raw_vec::capacity_overflow();
  lap = std::bit_ceil(capacity + 1);
}

}  // namespace norv::queue
