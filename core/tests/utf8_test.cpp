#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "norv/core/utf8.hpp"

namespace {

struct Case {
  std::string_view bytes;
  std::string_view error;  // empty when valid
  std::string_view lossy;
};

class Utf8 : public testing::TestWithParam<Case> {};

TEST_P(Utf8, ValidatesAndReplacesByMaximalPrefix) {
  const Case& c = GetParam();
  auto error = norv::utf8::validate(c.bytes);
  EXPECT_EQ(error ? error->message() : "", c.error);
  EXPECT_EQ(norv::utf8::to_lossy(c.bytes), c.lossy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    testing::Values(Case{"", "", ""}, Case{"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    Case{"ab\xFF" "c", "invalid utf-8 sequence of 1 bytes from index 2", "ab\xEF\xBF\xBD" "c"},
                    // A lead byte and one continuation of a three-byte form, then a letter.
                    Case{"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0", "\xEF\xBF\xBDx"},
                    Case{"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2", "ok\xEF\xBF\xBD"},
                    Case{"\xFF", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD"},
                    // Surrogates and overlong forms are not UTF-8.
                    Case{"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
                         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    Case{"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    // Faults after ASCII runs of one word and more.
                    Case{"01234567\xFF", "invalid utf-8 sequence of 1 bytes from index 8", "01234567\xEF\xBF\xBD"},
                    Case{"0123456789abcde\xC3\xA9\x80", "invalid utf-8 sequence of 1 bytes from index 17",
                         "0123456789abcde\xC3\xA9\xEF\xBF\xBD"},
                    Case{"\xC3\xA9" "0123456789abcdef\xE2\x82", "incomplete utf-8 byte sequence from index 18",
                         "\xC3\xA9" "0123456789abcdef\xEF\xBF\xBD"}));

// Offsets past 2^31 once wrapped to 32 bits, which let an invalid byte there pass. The text is
// untouched anonymous memory, zero bytes that cost no memory until written; the steps that
// validate() and to_lossy() take are tried where the offsets no longer fit, as scanning all of
// it would take seconds.
TEST(Utf8Large, SequencesBeyondTwoGibibytesAreMeasuredAtTheirOffsets) {
  constexpr std::size_t k2GiB = std::size_t{1} << 31;
  constexpr std::size_t kSize = k2GiB + 8192;
  void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* text = static_cast<char*>(mapped);
  std::memcpy(text + k2GiB - 1, "\xE2\x82\xAC", 3);  // a euro sign across the 2^31 boundary
  text[k2GiB + 5] = '\xFF';
  std::memcpy(text + kSize - 2, "\xE2\x82", 2);  // cut short by the end
  const std::string_view bytes(text, kSize);

  struct Step {
    std::size_t at, end;
    bool valid;
  };
  for (const Step& step : {Step{k2GiB - 2, k2GiB - 1, true}, Step{k2GiB - 1, k2GiB + 2, true},
                           Step{k2GiB + 4, k2GiB + 5, true}, Step{k2GiB + 5, k2GiB + 6, false},
                           Step{kSize - 2, kSize, false}}) {
    auto sequence = norv::utf8::detail::sequence_at(bytes, step.at);
    EXPECT_EQ(sequence.end, step.end) << step.at;
    EXPECT_EQ(sequence.valid, step.valid) << step.at;
  }
  munmap(mapped, kSize);
}

}  // namespace
