/*
 * Checks how a scenario line is split into values and how a value is read as a number: what quotes
 * and escapes change, and that a broken quote or an out-of-range number gives no result.
 */
#include "scenario/args.hpp"

#include <gtest/gtest.h>

namespace hostsim {
namespace {

TEST(ParseArgs, SplitsWordsQuotedTextsAndNull) {
  auto args = parse_args("  fire DmlSelect_hook NULL 'a b' '' 'NULL' 4294967295 ");
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 7u);
  EXPECT_TRUE((*args)[0].is_word("fire"));
  EXPECT_TRUE((*args)[2].is_null);
  EXPECT_EQ((*args)[2].c_str(), nullptr);
  EXPECT_EQ((*args)[3].text, "a b");
  // The quoted flag records that '' was written as a text, and 'NULL' in quotes is four letters,
  // not a null.
  EXPECT_TRUE((*args)[4].quoted);
  EXPECT_EQ((*args)[4].text, "");
  EXPECT_FALSE((*args)[5].is_null);
  EXPECT_EQ((*args)[5].text, "NULL");
  EXPECT_EQ((*args)[6].as_oid(), 4294967295u);
}

TEST(ParseArgs, QuotedEscapesGiveAnyByte) {
  auto args = parse_args(R"('\\ \' \n \t \x00\xff\x7F')");
  ASSERT_TRUE(args);
  // The length is given because the text holds a zero byte: built from the pointer alone, the
  // string would end after 8 of its 11 bytes.
  EXPECT_EQ((*args)[0].text, std::string("\\ ' \n \t \0\xff\x7f", 11));
}

TEST(ParseArgs, RejectsBrokenQuotes) {
  for (const char* line : {"'open", R"('\x4')", R"('\q')", "'a'b", R"('ends with \)"}) {
    EXPECT_FALSE(parse_args(line)) << line;
  }
}

TEST(ValueNumbers, AcceptOnlyWholeNumbersInRange) {
  Value minus{false, false, "-1"};
  EXPECT_EQ(minus.as_int(), -1);
  EXPECT_EQ(minus.as_oid(), std::nullopt);
  // One above 4294967295, the largest value that fits.
  EXPECT_EQ((Value{false, false, "4294967296"}.as_oid()), std::nullopt);
  EXPECT_EQ((Value{false, false, "12x"}.as_int()), std::nullopt);
  EXPECT_EQ((Value{true, false, ""}.as_int()), std::nullopt);
}

}  // namespace
}  // namespace hostsim
