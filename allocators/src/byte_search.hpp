#pragma once

#include <cstddef>
#include <cstdint>

namespace norv::buddy {

// The position of the first byte equal to `a` or `b`, or `length` when there is none; the
// widest search the processor supports.
std::size_t find_either_byte(const std::uint8_t* bytes, std::size_t length, std::uint8_t a, std::uint8_t b) noexcept;

// The search with 16-byte vectors where the build allows them, bytes one by one otherwise.
std::size_t find_either_byte_sse2(const std::uint8_t* bytes, std::size_t length, std::uint8_t a,
                                  std::uint8_t b) noexcept;

#if defined(__x86_64__)
bool processor_has_avx2() noexcept;
// Call only where processor_has_avx2().
std::size_t find_either_byte_avx2(const std::uint8_t* bytes, std::size_t length, std::uint8_t a,
                                  std::uint8_t b) noexcept;
#endif

}  // namespace norv::buddy
