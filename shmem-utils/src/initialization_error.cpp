/*
 * Turns each creation failure into text and exposes the underlying error where there is one. The
 * texts leave the cause out, so that a caller who prints the chain from source() does not show it
 * twice.
 */
#include "norv/shmem_utils/initialization_error.hpp"

#include <fmt/format.h>

namespace norv::shmem {

namespace {

using E = InitializationError;

std::string text(const E::ZeroCapacity&) { return "Zero bytes minimal block size is not supported"; }

std::string text(const E::InvalidLayout& e) {
  return fmt::format("Unable to calculate layout for the required space: required_capacity = {}, required_space = {}",
                     e.required_capacity, e.required_space);
}

std::string text(const E::UnalignedCapacity& e) {
  return fmt::format("Unaligned capacity: {}, alignment: {}", e.capacity, e.min_block_size);
}

std::string text(const E::BuddyAllocatorInit&) { return "Unable to initialize buddy allocator"; }

std::string text(const E::MemoryBuffer&) { return "Unable to initialize a memory buffer"; }

}  // namespace

std::string InitializationError::message() const {
  // Overload resolution picks the text for the active alternative; a new alternative without a
  // text overload fails to compile.
  return std::visit([](const auto& e) { return text(e); }, variant_);
}

const Error* InitializationError::source() const noexcept {
  // Only these two alternatives wrap another error; the others are causes themselves.
  if (const auto* e = std::get_if<BuddyAllocatorInit>(&variant_)) return &e->source;
  if (const auto* e = std::get_if<MemoryBuffer>(&variant_)) return &e->source;
  return nullptr;
}

}  // namespace norv::shmem
