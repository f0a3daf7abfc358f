/*
 * Runs parse_usize over a table that pairs each text with the number it must give, or with
 * std::nullopt where it must be refused.
 */
#include <gtest/gtest.h>

#include "norv/audit/configuration/parameters.hpp"

namespace norv::audit::configuration {
namespace {

TEST(ParseUsize, AcceptsOnlyPlainDecimalNumbersThatFit) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // 18446744073709551615 is the largest 64-bit value, so one more is refused, while leading zeros
  // never make a number too long. One plus sign is allowed, a minus sign not even before zero. The
  // NUL case gives its length, since the text would otherwise end at the NUL.
  const Case cases[] = {
      {"1000", 1000},
      {"+1000", 1000},
      {"0010", 10},
      {"007", 7},
      {"0", 0},
      {"+0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"000018446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {" 10", std::nullopt},
      {"10 ", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+-1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"10MB", std::nullopt},
      {"1\xff", std::nullopt},
      {std::string_view("1\0", 2), std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is no ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usize(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
}  // namespace norv::audit::configuration
