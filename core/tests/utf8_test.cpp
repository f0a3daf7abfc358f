#include <gtest/gtest.h>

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

}  // namespace
