/*
 * Turns the reason a region was refused into one sentence of text. The error holds a variant with
 * a separate struct for each reason, and `message()` visits it with a generic lambda, so overload
 * resolution picks the `text` that matches the struct held. A reason added to the variant without
 * its own overload stops the build here.
 */
#include "norv/allocators/initialization_error.hpp"

#include <fmt/format.h>

#include "arithmetic.hpp"

namespace norv::buddy {

namespace {

using E = InitializationError;

constexpr unsigned kMaximumLevels = 255;

std::string text(const E::MinimalBlockZero&) { return "Minimal block size can't be zero."; }

std::string text(const E::MinimalBlockNotPowerOfTwo& e) {
  return fmt::format("Minimal block size must be power of two, but {} provided", e.minimal_block);
}

std::string text(const E::MinimalBlockTooLarge& e) {
  return fmt::format("Minimal block size is too large: {}, while total memory is {}", e.minimal_block,
                     e.total_memory);
}

std::string text(const E::Misaligned& e) {
  return fmt::format("Provided memory pointer ({}) is misaligned (need alignment {})", e.begin, e.alignment);
}

// When the rounding yields no value, the sentence names UINT64_MAX. With a block of 16 the 17
// bytes round up to 32.
std::string text(const E::NotEnoughMemory& e) {
  // The header alone needs 17 bytes, and it takes whole minimal blocks.
  std::uint64_t required = round_up(17, e.minimal_block).value_or(UINT64_MAX);
  return fmt::format("At least {} bytes of memory is required for a minimal block of {}, while only {} bytes provided",
                     required, e.minimal_block, e.total_memory);
}

std::string text(const E::TooManyLevels& e) {
  return fmt::format("Too many levels ({}) for total memory {} and minimal block {}, maximum is {}", e.max_level,
                     e.total_memory, e.minimal_block, kMaximumLevels);
}

std::string text(const E::LastPointerOutOfBounds&) { return "The last must-be-available pointer is out of bounds"; }

}  // namespace

std::string InitializationError::message() const {
  return std::visit([](const auto& e) { return text(e); }, variant_);
}

}  // namespace norv::buddy
