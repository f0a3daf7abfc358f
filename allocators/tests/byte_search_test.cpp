/*
 * Runs the same exhaustive check over the dispatched, 16-byte and AVX2 searches, passed in as
 * function pointers. Each is paired with a function that tells at run time whether the processor
 * can execute it, and the test asks that before its first search.
 */
#include "byte_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace norv::buddy {
namespace {

using Search = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint8_t, std::uint8_t) noexcept;

struct Variant {
  const char* name;
  Search search;
  bool (*available)() noexcept;
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

bool always() noexcept { return true; }

class FindEitherByte : public ::testing::TestWithParam<Variant> {};

// Every start offset within a 32-byte boundary and lengths past two 128-byte rounds, with the
// hit at every position, catch slips in the head, the wide rounds, the 32- and 16-byte steps
// and the byte tail.
TEST_P(FindEitherByte, FindsTheFirstOfEitherValueAtAnyPosition) {
  if (!GetParam().available()) GTEST_SKIP() << "the processor lacks this instruction set";
  Search search = GetParam().search;
  constexpr std::size_t kLongest = 320;
  // The largest offset, 31, plus the longest length, 320, still ends inside the array.
  alignas(32) std::uint8_t storage[32 + kLongest];
  for (std::size_t offset = 0; offset < 32; ++offset) {
    std::uint8_t* bytes = storage + offset;
    for (std::size_t length = 0; length <= kLongest; ++length) {
      // 0x83 is neither value sought but equals 3 in its low seven bits, so a comparison that
      // dropped the top bit would report a false hit.
      std::fill_n(bytes, length, 0x83);
      ASSERT_EQ(search(bytes, length, 0, 3), length) << offset << " " << length;
      for (std::size_t hit = 0; hit < length; ++hit) {
        for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{3}}) {
          std::fill_n(bytes, length, 0x83);
          bytes[hit] = value;
          // Puts the other value at the end, 3 for 0 and 0 for 3, so a search that favours one
          // value over the earlier position fails. Skipped when the hit is the last byte, which
          // this would overwrite.
          if (hit + 1 < length) bytes[length - 1] = 3 - value;
          ASSERT_EQ(search(bytes, length, 0, 3), hit) << offset << " " << length << " " << hit;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, FindEitherByte,
                         ::testing::Values(Variant{"dispatched", find_either_byte, always},
                                           Variant{"sse2", find_either_byte_sse2, always}
#if defined(__x86_64__)
                                           ,
                                           Variant{"avx2", find_either_byte_avx2, processor_has_avx2}
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv::buddy
