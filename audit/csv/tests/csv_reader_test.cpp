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

TEST(LargestEventId, SkipsBlankNonNumericAndBrokenRecordsAndReadsOnAfterThem) {
  struct Case {
    std::string text;
    std::uint64_t largest;
  };
  const Case cases[] = {
      {"", 0},
      {"event_id,timestamp\n", 0},
      {"3,a\n\n   \n 9 ,b\r\n4,c", 9},  // blank lines, CRLF, a last record without a line feed
      {"5,a\n-6,b\nx7,c\n", 5},         // a sign or a letter counts as 0
      // A record that is not UTF-8 is passed over: the ids after it are in use all the same,
      // and so is the id of a row cut inside a character.
      {"5,a\n\xff"
       "8,b\n9,c\n",
       9},
      {"5,a\n8,\"caf\xc3\n\",b\n7,c\n", 8},
      {"5,a\n8,caf\xc3", 8},
      {"2,\"never closed\n99,x\n", 2},  // an open quote runs to the end of the file
  };
  for (const Case& c : cases) EXPECT_EQ(largest_event_id(c.text), c.largest) << c.text;
}

// The rows our writer leaves, and the ends a dead or starved writer can leave.
TEST(LastRecordFromTheEnd, FindsTheLastRowOfAWholeEndAndRefusesAnyOtherEnd) {
  const std::string row1 = "1,2024-03-05T07:08:09Z,dml retrieving data,dml retrieving data,eve,,,select 1,low\n";
  const std::string quoted =
      "2,2024-03-05T07:08:10Z,dml retrieving data,dml retrieving data,eve,,,\"select '\n"
      "3,a,b',\"\"x\"\"\n\",low\n";
  const std::string header = "event_id,timestamp,event_name,event_type,user_name,db_name,table_name,query_text,importance\n";
  struct Case {
    std::string name;
    std::string text;
    std::optional<LastRecord> last;
  };
  const Case cases[] = {
      {"empty", "", LastRecord{}},
      {"header only", header, LastRecord{}},
      {"one row", header + row1, LastRecord{1, "2024-03-05T07:08:09Z"}},
      {"quoted line breaks and quotes in the last row", header + row1 + quoted, LastRecord{2, "2024-03-05T07:08:10Z"}},
      {"blank lines after the rows", header + row1 + "\n  \n", LastRecord{1, "2024-03-05T07:08:09Z"}},
      {"a header in the middle", row1 + header, LastRecord{1, "2024-03-05T07:08:09Z"}},
      {"invalid UTF-8 in the last row", header + "7,t,\xff\xfe,x,,,,q,low\n", LastRecord{7, "t"}},
      // Not a whole end: only a reading from the start can place these.
      {"cut in the middle of a row", header + row1 + "2,2024-03-05T07:08", std::nullopt},
      {"cut after a line break inside quotes", header + row1 + quoted.substr(0, quoted.find('\n') + 1), std::nullopt},
      {"cut inside a character", header + row1 + "2,t,caf\xc3", std::nullopt},
      {"a quote inside a plain field", header + "5,a\"b,c\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_record_of_text(c.text), c.last) << c.name;
    // Where the end is whole, its last id is what a reader of every record finds.
    if (c.last) {
      EXPECT_EQ(c.last->id, largest_event_id(c.text)) << c.name;
    }
  }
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
