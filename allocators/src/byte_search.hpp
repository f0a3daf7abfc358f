#pragma once

#include <cstddef>
#include <cstdint>

namespace norv::buddy {

// The position of the first byte equal to `a` or `b`, or `length` when there is none.
std::size_t find_either_byte(const std::uint8_t* bytes, std::size_t length, std::uint8_t a, std::uint8_t b) noexcept;

}  // namespace norv::buddy
