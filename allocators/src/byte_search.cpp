/*
 * Finds the first position holding either of two byte values, or returns the length when there is
 * none. find_either_byte picks the AVX2 search when the processor has it and the SSE2 one
 * otherwise. The AVX2 search leaves its last bytes to the SSE2 one, which ends in a plain loop.
 */
#include "byte_search.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace norv::buddy {

std::size_t find_either_byte_sse2(const std::uint8_t* bytes, std::size_t length, std::uint8_t a,
                                  std::uint8_t b) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(static_cast<char>(a));
  const __m128i want_b = _mm_set1_epi8(static_cast<char>(b));
  for (; i + 16 <= length; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(chunk, want_a), _mm_cmpeq_epi8(chunk, want_b));
    // Bit k of the mask stands for byte k, so the lowest set bit is the first hit. The test for
    // zero must come first, because __builtin_ctz(0) is undefined.
    if (int mask = _mm_movemask_epi8(hits); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  // Handles the fewer than 16 bytes left over, or the whole range when SSE2 is not compiled in.
  for (; i < length; ++i) {
    if (bytes[i] == a || bytes[i] == b) return i;
  }
  return length;
}

#if defined(__x86_64__)

bool processor_has_avx2() noexcept {
  // Also right when first asked from another library's static initialiser.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

namespace {

// The target attribute permits AVX2 here whatever the build's baseline, so this code may run only
// after processor_has_avx2() said yes.
__attribute__((target("avx2"))) __m256i either_hits(const std::uint8_t* at, __m256i want_a, __m256i want_b) noexcept {
  __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_or_si256(_mm256_cmpeq_epi8(chunk, want_a), _mm256_cmpeq_epi8(chunk, want_b));
}

__attribute__((target("avx2"))) std::uint32_t mask_of(__m256i hits) noexcept {
  // Unsigned, because a hit in byte 31 sets the sign bit and would smear over the upper half when
  // widened to 64 bits.
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

}  // namespace

__attribute__((target("avx2"))) std::size_t find_either_byte_avx2(const std::uint8_t* bytes, std::size_t length,
                                                                  std::uint8_t a, std::uint8_t b) noexcept {
  const __m256i want_a = _mm256_set1_epi8(static_cast<char>(a));
  const __m256i want_b = _mm256_set1_epi8(static_cast<char>(b));
  std::size_t i = 0;
  // The rounds read from 32-byte boundaries, so that no load straddles two cache lines; the
  // bytes before the first boundary are the head's.
  if (length >= 32) {
    if (std::uint32_t mask = mask_of(either_hits(bytes, want_a, want_b)); mask != 0) {
      return static_cast<std::size_t>(__builtin_ctz(mask));
    }
    // An address 5 past a boundary gives i = 27. Bytes 27 to 31 are then read twice, harmlessly,
    // as the head had no hit. On a boundary i is 32, and length >= 32 keeps i within the range.
    i = 32 - (reinterpret_cast<std::uintptr_t>(bytes) & 31);
  }
  // Four vectors a round, one movemask on their union: the position is worked out only in
  // the round that hits.
  for (; i + 128 <= length; i += 128) {
    __m256i first = either_hits(bytes + i, want_a, want_b);
    __m256i second = either_hits(bytes + i + 32, want_a, want_b);
    __m256i third = either_hits(bytes + i + 64, want_a, want_b);
    __m256i fourth = either_hits(bytes + i + 96, want_a, want_b);
    if (mask_of(_mm256_or_si256(_mm256_or_si256(first, second), _mm256_or_si256(third, fourth))) != 0) {
      // The second vector fills the upper half, so a hit in its byte 3 gives bit 35, the offset
      // within the round.
      std::uint64_t low = mask_of(first) | std::uint64_t{mask_of(second)} << 32;
      if (low != 0) return i + static_cast<std::size_t>(__builtin_ctzll(low));
      std::uint64_t high = mask_of(third) | std::uint64_t{mask_of(fourth)} << 32;
      // The union had a hit and `low` is zero, so `high` cannot be zero.
      return i + 64 + static_cast<std::size_t>(__builtin_ctzll(high));
    }
  }
  // At most three whole vectors remain after the rounds.
  for (; i + 32 <= length; i += 32) {
    if (std::uint32_t mask = mask_of(either_hits(bytes + i, want_a, want_b)); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
  // Without a hit the tail returns length - i, so the sum is the full length.
  return i + find_either_byte_sse2(bytes + i, length - i, a, b);
}

#endif

std::size_t find_either_byte(const std::uint8_t* bytes, std::size_t length, std::uint8_t a, std::uint8_t b) noexcept {
#if defined(__x86_64__)
  if (processor_has_avx2()) return find_either_byte_avx2(bytes, length, a, b);
#endif
  return find_either_byte_sse2(bytes, length, a, b);
}

}  // namespace norv::buddy
