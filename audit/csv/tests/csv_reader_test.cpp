#include "norv/audit/csv/csv_reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace norv::audit::csv_reader {
namespace {

TEST(ParseFirstFieldAsNumber, AcceptsAPlainOrPlusSignedDecimalInWhiteSpace) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"41,2024-03-05T07:08:09Z,select", 41},
      {" +7 ,x", 7},
      {"\u00a0\u3000 12\u2003\t,x", 12},  // Unicode white space, not only ASCII
      {"0", 0},
      {"18446744073709551615,x", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616,x", std::nullopt},
      {"-1,x", std::nullopt},
      {"+,x", std::nullopt},
      {"++1,x", std::nullopt},
      {"a7,x", std::nullopt},
      {"1 2,x", std::nullopt},
      {"\"5\",x", std::nullopt},
      {"", std::nullopt},
      {",5", std::nullopt},
      {"event_id,timestamp,event_name", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_first_field_as_number(c.line);
    ASSERT_EQ(parsed.has_value(), c.number.has_value()) << c.line;
    if (c.number) {
      EXPECT_EQ(parsed.value(), *c.number) << c.line;
    }
  }
  EXPECT_EQ(parse_first_field_as_number("").error().message(), "cannot parse integer from empty string");
  EXPECT_EQ(parse_first_field_as_number("x").error().message(), "invalid digit found in string");
  EXPECT_EQ(parse_first_field_as_number("99999999999999999999").error().message(),
            "number too large to fit in target type");
}

TEST(LargestEventId, ReadsWholeRecordsSoQuotedLineBreaksCannotMoveTheNumbering) {
  // A query text can hold a line break followed by digits and a comma; it is part of its
  // record, not a record of its own.
  const std::string file =
      "event_id,timestamp,event_name,event_type,user_name,db_name,table_name,query_text,importance\n"
      "1,2024-03-05T07:08:09Z,dml retrieving data,dml retrieving data,eve,,,\"select 1\n"
      "18446744073709551615,x\",low\n"
      "2,2024-03-05T07:08:09Z,dml retrieving data,dml retrieving data,eve,,,\"a \"\"quoted\"\"\n"
      "999, text\",low\n";
  EXPECT_EQ(largest_event_id(file), 2u);
}

TEST(LargestEventId, SkipsBlankAndNonNumericRecordsAndStopsAtTheFirstRecordThatIsNotUtf8) {
  struct Case {
    std::string text;
    std::uint64_t largest;
  };
  const Case cases[] = {
      {"", 0},
      {"event_id,timestamp\n", 0},
      {"3,a\n\n   \n 9 ,b\r\n4,c", 9},  // blank lines, CRLF, a last record without a line feed
      {"5,a\n-6,b\nx7,c\n", 5},         // a sign or a letter counts as 0
      {"5,a\n\xff"
       "8,b\n9,c\n",
       5},                                   // the bad record and everything after it do not count
      {"5,a\n8,\"caf\xc3\n\",b\n9,c\n", 5},  // a sequence cut by a line break is not UTF-8 either
      {"5,a\n8,b\n\xe2\x82", 8},             // ... nor one cut by the end of the file
      {"2,\"never closed\n99,x\n", 2},       // an open quote runs to the end of the file
  };
  for (const Case& c : cases) EXPECT_EQ(largest_event_id(c.text), c.largest) << c.text;
}

TEST(LargestEventId, GivesTheSameAnswerWhateverPiecesTheTextArrivesIn) {
  const std::string text = "7,\"x,\n8,\"\"y\"\"\",caf\xc3\xa9 \xe2\x82\xac\n12,\"\xf0\x9f\x98\x80\n30,\"\n11,z\n";
  ASSERT_EQ(largest_event_id(text), 12u);
  for (std::size_t piece = 1; piece <= 7; ++piece) {
    LargestIdScanner scanner;
    for (std::size_t at = 0; at < text.size(); at += piece) scanner.feed(std::string_view(text).substr(at, piece));
    scanner.finish();
    EXPECT_EQ(scanner.largest(), 12u) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace norv::audit::csv_reader
