#include "norv/shmem_utils/initialization_error.hpp"

#include <fmt/format.h>

namespace norv::shmem {

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string InitializationError::message() const {
  using E = InitializationError;
  return std::visit(
      Overloaded{
          [](const E::ZeroCapacity&) { return std::string("Zero bytes minimal block size is not supported"); },
          [](const E::InvalidLayout& e) {
            return fmt::format(
                "Unable to calculate layout for the required space: required_capacity = {}, required_space = {}",
                e.required_capacity, e.required_space);
          },
          [](const E::UnalignedCapacity& e) {
            return fmt::format("Unaligned capacity: {}, alignment: {}", e.capacity, e.min_block_size);
          },
          [](const E::BuddyAllocatorInit&) { return std::string("Unable to initialize buddy allocator"); },
          [](const E::MemoryBuffer&) { return std::string("Unable to initialize a memory buffer"); },
      },
      variant_);
}

const Error* InitializationError::source() const noexcept {
  if (const auto* e = std::get_if<BuddyAllocatorInit>(&variant_)) return &e->source;
  if (const auto* e = std::get_if<MemoryBuffer>(&variant_)) return &e->source;
  return nullptr;
}

}  // namespace norv::shmem
