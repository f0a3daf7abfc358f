#include "byte_search.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norv::buddy {

std::size_t find_either_byte(const std::uint8_t* bytes, std::size_t length, std::uint8_t a, std::uint8_t b) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(static_cast<char>(a));
  const __m128i want_b = _mm_set1_epi8(static_cast<char>(b));
  for (; i + 16 <= length; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(chunk, want_a), _mm_cmpeq_epi8(chunk, want_b));
    if (int mask = _mm_movemask_epi8(hits); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < length; ++i) {
    if (bytes[i] == a || bytes[i] == b) return i;
  }
  return length;
}

}  // namespace norv::buddy
