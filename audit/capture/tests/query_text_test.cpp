#include "norv/audit/capture/query_text.hpp"

#include <gtest/gtest.h>

#include "host/config.h"
#include "testing/in_process.hpp"

namespace norv::audit::process_utility {
namespace {

TEST(QueryText, RecordedTextIsCutInCharactersThenLowercased) {
  struct Case {
    std::string_view source;
    std::size_t max_chars;
    std::string_view recorded;
  };
  const Case cases[] = {
      {"GRANT SELECT ON T TO Bob", 1024, "grant select on t to bob"},
      {"GRANT SELECT ON T TO Bob", 5, "grant"},
      {"GRANT", 0, ""},
      {"", 10, ""},
      {"ÉTÉ ÄÖÜ", 3, "été"},                      // two-byte characters count once
      {"SET x = '😀😀😀'", 10, "set x = '😀"},    // so do four-byte ones
      {"ΟΔΟΣ ΣΑ", 100, "οδος σα"},                 // a final capital sigma becomes ς
      {"STRAẞE", 100, "straße"},
      {"İA", 1, "i\xcc\x87"},                      // İ lowercases to two characters, and is cut first
      {"SET a\xff" "B", 100, "set a\xef\xbf\xbd" "b"},   // invalid UTF-8 replaced, then counted as one
      {"SET a\xff" "B", 6, "set a\xef\xbf\xbd"},
      {"AB\xe2\x82" "CD", 3, "ab\xef\xbf\xbd"},          // a cut-short sequence is one character
      {"AB\xe2\x82", 100, "ab\xef\xbf\xbd"},
      {"AB\xff\xff" "CD", 3, "ab\xef\xbf\xbd"},           // two invalid bytes are two characters
      {"AB\xff\xff" "CD", 4, "ab\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(owned_query_string(c.source, c.max_chars), c.recorded) << c.source;
}

TEST(QueryText, RedactionKeepsTheTextUpToTheFirstPassword) {
  struct Case {
    std::string_view source;
    std::string_view redacted;
  };
  const Case cases[] = {
      {"CREATE ROLE bob PASSWORD 'Secret1'", "create role bob password <REDACTED>"},
      {"alter role bob with login PaSsWoRd 'Secret1' valid until 'infinity'", "alter role bob with login password <REDACTED>"},
      {"CREATE ROLE passwordless LOGIN PASSWORD 'Secret1'", "create role password <REDACTED>"},
      {"CREATE USER MAPPING FOR bob SERVER s OPTIONS (user 'bob', password 'Secret1')",
       "create user mapping for bob server s options (user 'bob', password <REDACTED>"},
      {"CREATE ROLE bob LOGIN", "create role bob login"},
      {"CREATE ROLE bob PASS WORD", "create role bob pass word"},
      {"password", "password <REDACTED>"},
      // An option named with Unicode escapes is cut where the escape begins.
      {R"(CREATE USER MAPPING FOR bob SERVER s OPTIONS (user 'bob', U&"pass\0077ord" 'Secret1'))",
       "create user mapping for bob server s options (user 'bob', password <REDACTED>"},
      {R"(ALTER USER MAPPING FOR bob SERVER s OPTIONS (SET u&"PASS\0077ORD" 'Secret1'))",
       "alter user mapping for bob server s options (set password <REDACTED>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(owned_query_string_with_password_redacted(c.source, 1024), c.redacted) << c.source;
  }
  // The cut comes first: a word cut off is not found, and nothing after it was kept anyway.
  EXPECT_EQ(owned_query_string_with_password_redacted("CREATE ROLE b PASSWORD 'x'", 17), "create role b pas");
  EXPECT_EQ(owned_query_string_with_password_redacted("CREATE ROLE b PASSWORD 'x'", 22), "create role b password <REDACTED>");
  // So it does for an escape: "u&" without its quote opens nothing, and the cut kept nothing after it.
  EXPECT_EQ(owned_query_string_with_password_redacted("SET ä = U&'\\00f6'", 10), "set ä = u&");
  EXPECT_EQ(owned_query_string_with_password_redacted("SET ä = U&'\\00f6'", 11), "set ä = password <REDACTED>");
}

class HostQueryText : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::testing::init_process();
    saved_ = pgstat_track_activity_query_size;
  }
  void TearDown() override { pgstat_track_activity_query_size = saved_; }
  int saved_ = 0;
};

TEST_F(HostQueryText, TheCutFollowsTheHostSettingAtEachCall) {
  const std::string grant = "GRANT SELECT ON orders TO " + std::string(300 - 26, 'X');
  pgstat_track_activity_query_size = 100;
  EXPECT_EQ(owned_query_string(grant.c_str()), "grant select on orders to " + std::string(100 - 26, 'x'));
  pgstat_track_activity_query_size = 30;
  EXPECT_EQ(owned_query_string(grant.c_str()), "grant select on orders to xxxx");
  EXPECT_EQ(owned_query_string_with_password_redacted("CREATE ROLE r PASSWORD 'Secret1'"),
            "create role r password <REDACTED>");
  pgstat_track_activity_query_size = 11;
  EXPECT_EQ(recorded_text("SET ä = U&'s\\0065cret'"), "set ä = password <REDACTED>");
  pgstat_track_activity_query_size = 10;
  EXPECT_EQ(recorded_text("SET ä = U&'s\\0065cret'"), "set ä = u&");
}

TEST_F(HostQueryText, NoSourceGivesAnEmptyText) {
  EXPECT_EQ(owned_query_string(nullptr), "");
  EXPECT_EQ(owned_query_string_with_password_redacted(nullptr), "");
  EXPECT_EQ(recorded_text(nullptr), "");
}

// A source of several statements is recorded whole by every event it gives, so the grant's
// event must not carry the password of the role created before it.
TEST_F(HostQueryText, NoRecordedTextCarriesAPassword) {
  const char* sources[] = {
      "CREATE ROLE alice LOGIN PASSWORD 'Hunter2-Secret'; GRANT reader TO alice",
      "GRANT reader TO alice; ALTER ROLE alice PASSWORD 'Hunter2-Secret'",
      "SET search_path = public; ALTER USER MAPPING FOR alice SERVER s OPTIONS (SET password 'Hunter2-Secret')",
      "create role alice encrypted PASSWORD 'Hunter2-Secret' in role reader",
  };
  for (const char* source : sources) {
    const std::string text = recorded_text(source);
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("password <REDACTED>")) << text;
  }
  EXPECT_EQ(recorded_text("GRANT SELECT ON t TO Bob"), "grant select on t to bob");
}

}  // namespace
}  // namespace norv::audit::process_utility
