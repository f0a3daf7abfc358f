#pragma once

#include <cstdint>
#include <optional>

namespace norv::buddy {

// `value` rounded up to a multiple of `multiple` (> 0), unless that overflows. Any multiple:
// the region's sizes are asked about for block sizes that are not checked to be powers of two.
inline std::optional<std::uint64_t> round_up(std::uint64_t value, std::uint64_t multiple) noexcept {
  const std::uint64_t remainder = value % multiple;
  if (remainder == 0) return value;
  std::uint64_t rounded = 0;
  if (__builtin_add_overflow(value, multiple - remainder, &rounded)) return std::nullopt;
  return rounded;
}

}  // namespace norv::buddy
