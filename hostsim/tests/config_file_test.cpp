/*
 * Checks the reading of configuration text: names, bare and quoted values, comments and line
 * numbers, and that a value written by quote_config_value reads back unchanged.
 */
#include "config/config_file.hpp"

#include <gtest/gtest.h>

namespace hostsim {
namespace {

TEST(ConfigFile, ReadsNamesValuesAndQuotedStrings) {
  auto entries = parse_config_text(
      "# comment\n"
      "Log_Min_Messages = debug5   # trailing comment\n"
      "norv_audit.csv_file='/tmp/it''s a\\\\b.csv'\n"
      "\n"
      "enable_backtrace on\n");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "log_min_messages");
  EXPECT_EQ((*entries)[0].value, "debug5");
  // The doubled quote gives one quote. The parser sees two backslashes, as the C++ literal halves
  // the four, and gives one.
  EXPECT_EQ((*entries)[1].value, "/tmp/it's a\\b.csv");
  // Lines count from 1, and the comment and the blank line count too.
  EXPECT_EQ((*entries)[2].line, 5);
}

TEST(ConfigFile, SyntaxErrorsNameTheLine) {
  auto entries = parse_config_text("a = 1\nb = 'open\n");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().line(), 2);
  EXPECT_FALSE(parse_config_text("= 3\n"));
  EXPECT_FALSE(parse_config_text("a = 1 2\n"));
}

TEST(ConfigFile, QuotedValuesReadBack) {
  std::string value = "it's \\ a\nb";
  auto entries = parse_config_text("x.y = " + quote_config_value(value) + "\n");
  ASSERT_TRUE(entries);
  EXPECT_EQ((*entries)[0].value, value);
}

}  // namespace
}  // namespace hostsim
