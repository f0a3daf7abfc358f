/*
 * Checks the text prepared for the host's printf-style report functions: percent signs and
 * backslashes are doubled, a NUL becomes 0x14, and a terminating NUL is added and counted in the
 * length. The tests also pin how the buffer grows, and that an argument which cannot be rendered
 * gives an empty result instead of an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "norv/host_bindings/format.hpp"
#include "unprintable.hpp"

namespace norv::bindings::format {
namespace {

// Built from pointer and length, so that the terminator stays in the comparison.
std::string bytes_of(const FormattedForC& text) { return std::string(text.c_str(), text.length()); }

struct Case {
  std::string message;
  std::string expected;  // including the terminator
};

TEST(FormatForC, EscapesDirectivesAndNulAndTerminates) {
  const Case cases[] = {
      {"100%", std::string("100%%\0", 6)},
      {"C:\\dir", std::string("C:\\\\dir\0", 8)},
      {std::string("a\0b", 3), std::string("a\x14" "b\0", 4)},
      {"", std::string("\0", 1)},
      {"é € 𝄞", std::string("é € 𝄞\0", 12)},
      {"%s", std::string("%%s\0", 4)},
  };
  for (const Case& c : cases) {
    auto text = format_for_c("{}", c.message);
    ASSERT_TRUE(text) << c.message;
    EXPECT_EQ(bytes_of(*text), c.expected) << c.message;
  }
}

TEST(FormatForC, FirstBufferHoldsOneHundredBytesThenDoubles) {
  auto exact = format_for_c("{}", std::string(100, 'x'));
  ASSERT_TRUE(exact);
  // The 100 characters fill the first buffer exactly; the terminator is byte 101 and doubles it to
  // 200.
  EXPECT_EQ(exact->length(), 101u);
  EXPECT_EQ(exact->capacity(), 200u);

  auto short_text = format_for_c("{}", std::string(99, 'x'));
  ASSERT_TRUE(short_text);
  EXPECT_EQ(short_text->capacity(), 100u);

  // Escaping counts towards the capacity: 60 percent signs become 120 bytes, 121 with the
  // terminator.
  auto percents = format_for_c("{}", std::string(60, '%'));
  ASSERT_TRUE(percents);
  EXPECT_EQ(percents->length(), 121u);
  EXPECT_EQ(percents->capacity(), 200u);
}

TEST(FormatForC, LongTextReservesItsLengthAtOnce) {
  auto text = format_for_c("{}", std::string(250, 'y'));
  ASSERT_TRUE(text);
  // max(0 + 250, 2 * 100) for the text, then one more byte doubles it.
  EXPECT_EQ(text->length(), 251u);
  EXPECT_EQ(text->capacity(), 500u);
}

TEST(FormatForC, RenderingFailureGivesNoText) {
  EXPECT_FALSE(format_for_c("value {}", testing::Unprintable{}));
}

TEST(VecFormatter, PushCharEncodesUtf8AndDoublesOnlyDirectives) {
  // Starting at one byte forces growth on the way. The characters take 2 + 2 + 2 + 4 bytes and the
  // terminator one, 11 in all.
  auto buffer = Bytes::try_with_capacity_in(1, alloc::System{});
  ASSERT_TRUE(buffer);
  VecFormatter formatter(std::move(buffer).value());
  for (char32_t c : {U'%', U'\\', U'ж', U'\U0001F600'}) ASSERT_TRUE(formatter.write_char(c));
  auto text = std::move(formatter).finish_for_c();
  ASSERT_TRUE(text);
  EXPECT_EQ(bytes_of(text.value()), std::string("%%\\\\ж\U0001F600\0", 11));
}

}  // namespace
}  // namespace norv::bindings::format
