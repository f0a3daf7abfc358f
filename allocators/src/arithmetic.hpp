#pragma once

#include <cstdint>
#include <optional>

namespace norv::buddy {

// `value` rounded up to a multiple of the power of two `multiple`, unless that overflows.
inline std::optional<std::uint64_t> round_up(std::uint64_t value, std::uint64_t multiple) noexcept {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(value, multiple - 1, &sum)) return std::nullopt;
  return sum & ~(multiple - 1);
}

}  // namespace norv::buddy
