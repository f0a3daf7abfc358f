/*
 * Checks the path from filter text to record to filter and back to text. Rejected documents run
 * through deserialize() for their message and position, parse() is given hand-built records, and
 * what encode() writes is read back both by Python's tomllib and by deserialize(). The tomllib
 * step needs a python3 that has the module, or its test fails.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>

#include "norv/audit/filter/conf.hpp"
#include "norv/audit/filter_testing/python_readers.hpp"

namespace norv::audit::toml_config {
namespace {

using ::testing::UnorderedElementsAre;
using Switches = std::unordered_map<std::string, bool>;

// One bad document with the failure expected for it. The position is 1-based and marks where the
// offending value begins, not its key.
struct RejectedCase {
  const char* text;
  const char* description;
  std::size_t line;  // 0: no position
  std::size_t column;
};

class RejectedDocument : public ::testing::TestWithParam<RejectedCase> {};

// Compares description() first so that the wording is checked apart from the position; without a
// position message() must equal it.
TEST_P(RejectedDocument, ReportsTheFirstFailureWithItsPlace) {
  const RejectedCase& c = GetParam();
  Result<ConfSerialized, TomlError> read = deserialize(c.text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().description(), c.description);
  if (c.line == 0) {
    EXPECT_FALSE(read.error().position());
    EXPECT_EQ(read.error().message(), c.description);
  } else {
    ASSERT_TRUE(read.error().position());
    EXPECT_EQ(read.error().position()->line, c.line);
    EXPECT_EQ(read.error().position()->column, c.column);
  }
}

// Positions can be counted from the text: "use_importance = " is 17 characters, so its value
// begins at column 18, and "events = " puts its value at column 10. A sub-table such as [events.x]
// begins at its header's bracket, hence column 1. Documents with several absent fields name the
// first in the order use_importance, events, importance.
INSTANTIATE_TEST_SUITE_P(
    RecordLevel, RejectedDocument,
    ::testing::Values(
        RejectedCase{"", "missing field `use_importance`", 0, 0},
        RejectedCase{"# only a comment\nother = 1\n", "missing field `use_importance`", 0, 0},
        RejectedCase{"use_importance = false\n", "missing field `events`", 0, 0},
        RejectedCase{"use_importance = false\n[events]\nrole = true\n", "missing field `importance`", 0, 0},
        RejectedCase{"use_importance = true\nimportance = {}\n", "missing field `events`", 0, 0},
        RejectedCase{"use_importance = \"true\"\nevents = {}\nimportance = {}\n",
                     "invalid type: string \"true\", expected a boolean", 1, 18},
        RejectedCase{"use_importance = 1\nevents = {}\nimportance = {}\n", "invalid type: integer `1`, expected a boolean",
                     1, 18},
        RejectedCase{"use_importance = 1.0\nevents = {}\nimportance = {}\n",
                     "invalid type: floating point `1.0`, expected a boolean", 1, 18},
        RejectedCase{"use_importance = false\nimportance = {}\n[events]\n[events.x]\n",
                     "invalid type: map, expected a boolean", 4, 1},
        RejectedCase{"use_importance = false\nevents = [true]\nimportance = {}\n",
                     "invalid type: sequence, expected a map", 2, 10},
        RejectedCase{"use_importance = false\nevents = true\nimportance = {}\n",
                     "invalid type: boolean `true`, expected a map", 2, 10},
        RejectedCase{"use_importance = false\nimportance = {}\n[events]\nrole = \"true\"\n",
                     "invalid type: string \"true\", expected a boolean", 4, 8},
        // Document order decides which failure is reported, not the order of the keys.
        RejectedCase{"use_importance = \"no\"\nevents = 3\nimportance = {}\n",
                     "invalid type: string \"no\", expected a boolean", 1, 18},
        RejectedCase{"use_importance = false\nimportance = {}\n[events]\nzeta = 2\nalpha = \"a\"\n",
                     "invalid type: integer `2`, expected a boolean", 4, 8},
        // The inactive table is still read.
        RejectedCase{"use_importance = false\nevents = {}\nimportance = { low = 0 }\n",
                     "invalid type: integer `0`, expected a boolean", 3, 22}));

// The line number 4 has one digit, so the gutter is one space; "role = " is seven characters, so
// the caret stands under the opening quote in column 8.
TEST(TomlReport, DrawsTheOffendingLineWithACaret) {
  Result<ConfSerialized, TomlError> read =
      deserialize("use_importance = false\nimportance = {}\n[events]\nrole = \"true\"\n");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "TOML parse error at line 4, column 8\n"
            "  |\n"
            "4 | role = \"true\"\n"
            "  |        ^\n"
            "invalid type: string \"true\", expected a boolean");
}

// Wording from toml++ is only required to be non-empty and to end the report, so the test does not
// hang on the library's phrasing.
TEST(TomlReport, SyntaxErrorsComeFromTheReaderWithTheirPosition) {
  struct Case {
    const char* text;
    std::size_t line;
    const char* line_text;
  };
  // In turn: a key without a value, a repeated key, a repeated section and a misspelt true. The
  // last has CRLF line ends, and its quoted line must come without the '\r'.
  for (const Case& c : {Case{"use_importance = \n", 1, "use_importance = "},
                        Case{"use_importance = false\nevents = {}\nimportance = {}\nuse_importance = true\n", 4,
                             "use_importance = true"},
                        Case{"use_importance = false\nimportance = {}\n[events]\nrole = true\n[events]\n", 5, "[events]"},
                        Case{"use_importance = false\r\nevents = { role = tru }\r\n", 2, "events = { role = tru }"}}) {
    Result<ConfSerialized, TomlError> read = deserialize(c.text);
    ASSERT_FALSE(read) << c.text;
    ASSERT_TRUE(read.error().position()) << c.text;
    EXPECT_EQ(read.error().position()->line, c.line) << c.text;
    EXPECT_EQ(read.error().position()->line_text, c.line_text) << c.text;
    EXPECT_FALSE(read.error().description().empty());
    EXPECT_THAT(read.error().message(), ::testing::StartsWith("TOML parse error at line " + std::to_string(c.line)));
    EXPECT_THAT(read.error().message(), ::testing::EndsWith("\n" + read.error().description()));
  }
}

// A section and an inline table must read alike; extra and [other] are skipped although they are
// not booleans, while Role and role stay two separate keys.
TEST(Deserialize, ReadsSectionsAndInlineTablesKeepingEveryKey) {
  Result<ConfSerialized, TomlError> read = deserialize(
      "# comment\nextra = [1, \"x\"]\nuse_importance = true\nimportance = { low = true, urgent = false }\n"
      "[events]\nRole = true\nrole = false\n\"odd key\" = true\n[other]\nx = 1\n");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (ConfSerialized{true, Switches{{"Role", true}, {"role", false}, {"odd key", true}},
                                   Switches{{"low", true}, {"urgent", false}}}));
}

// Role is unknown because of its capital, urgent because it is no category, and weird goes
// unreported because the importance table does not count in this mode.
TEST(Parse, EventsModeTakesTheCategorySwitchesAndReturnsTheRest) {
  ParsedConf parsed = parse(ConfSerialized{
      false, Switches{{"Role", true}, {"grant", true}, {"settings", false}, {"config", true}, {"urgent", false}},
      Switches{{"weird", true}, {"low", true}}});
  ASSERT_TRUE(parsed.conf.events());
  Conf::Events expected;
  expected.flags[2] = true;  // grant
  expected.flags[9] = true;  // config
  EXPECT_EQ(*parsed.conf.events(), expected);
  EXPECT_THAT(parsed.unknown_keys, UnorderedElementsAre("Role", "urgent"));
}

// high is the third level, so only index 2 is set; fatal is known but false, and bogus in the
// events table goes unreported.
TEST(Parse, ImportanceModeTakesTheLevelSwitchesAndReturnsTheRest) {
  ParsedConf parsed = parse(ConfSerialized{true, Switches{{"bogus", true}, {"role", true}},
                                           Switches{{"high", true}, {"fatal", false}, {"urgent", true}, {"Low", true}}});
  ASSERT_TRUE(parsed.conf.importance());
  EXPECT_EQ(parsed.conf.importance()->flags, (std::array<bool, 5>{false, false, true, false, false}));
  EXPECT_THAT(parsed.unknown_keys, UnorderedElementsAre("urgent", "Low"));
}

// Switches are off unless named, and an empty table leaves no unknown key.
TEST(Parse, EmptyTablesTurnEverySwitchOff) {
  EXPECT_EQ(parse(ConfSerialized{false, {}, {}}).conf, Conf(Conf::Events{}));
  EXPECT_EQ(parse(ConfSerialized{true, {}, {}}).conf, Conf(Conf::Importance{}));
  EXPECT_TRUE(parse(ConfSerialized{true, {}, {}}).unknown_keys.empty());
}

// Both headers are written even for an empty table, because deserialize() refuses a file that
// lacks either one.
TEST(Serialize, WritesTheSectionLayout) {
  EXPECT_EQ(serialize(ConfSerialized{false, Switches{{"role", true}}, {}}),
            "use_importance = false\n\n[events]\nrole = true\n\n[importance]\n");
  EXPECT_EQ(serialize(ConfSerialized{true, {}, Switches{{"low", false}}}),
            "use_importance = true\n\n[events]\n\n[importance]\nlow = false\n");
}

TEST(Serialize, EveryKeyReadsBackThroughTomllibAndOurReader) {
  const ConfSerialized record{
      true,
      Switches{{"role", true}, {"a b", false}, {"quote\"and\\back", true}, {"line\nbreak", false}, {"", true},
               {"it's", true}, {"\xc3\xbc", false}, {"dml-retrieve", true}, {"tab\tand\x01", true}},
      Switches{{"low", true}, {"urgent", false}}};
  Result<std::string, TomlEncodeError> text = encode(record);
  ASSERT_TRUE(text);
  // The process id keeps test runs at the same time out of each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("norv_filter_serialize_" + std::to_string(::getpid()));
  filter_testing::write_file(path, *text);
  std::optional<nlohmann::json> read = filter_testing::read_with_tomllib(path);
  // Removed before the assertion, which on failure would leave the test with the file still there.
  std::filesystem::remove(path);
  ASSERT_TRUE(read) << *text;
  EXPECT_EQ(*read, (nlohmann::json{{"use_importance", true},
                                   {"events", record.events},
                                   {"importance", record.importance}}));
  Result<ConfSerialized, TomlError> ours = deserialize(*text);
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, record);
}

// The byte 0xff occurs nowhere in UTF-8, so encode() must stop before any text is made.
TEST(Encode, RefusesAKeyThatIsNotUtf8) {
  Result<std::string, TomlEncodeError> text = encode(ConfSerialized{false, Switches{{"bad\xff", true}}, {}});
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error().message(), ::testing::HasSubstr("is not valid UTF-8"));
}

}  // namespace
}  // namespace norv::audit::toml_config
