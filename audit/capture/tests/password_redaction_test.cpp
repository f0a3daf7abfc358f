#include "norv/audit/capture/password_redaction.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace norv::audit::redaction {
namespace {

TEST(PasswordRedaction, TheTextEndsAtTheFirstPasswordOrUnicodeEscape) {
  struct Case {
    std::string_view text;
    std::string_view redacted;
  };
  const Case cases[] = {
      // The word, in any case and place; the text keeps its own case up to it.
      {"ALTER ROLE x PASSWORD 'secret'; SELECT 1", "ALTER ROLE x PASSWORD <REDACTED>"},
      {"CREATE ROLE z PaSsWoRd 'secret'; CREATE FUNCTION f() AS 'x'", "CREATE ROLE z PaSsWoRd <REDACTED>"},
      {"SELECT Name FROM Users WHERE password_hash = 'x'", "SELECT Name FROM Users WHERE password <REDACTED>"},
      {"CREATE ROLE passwordless", "CREATE ROLE password <REDACTED>"},
      {"password", "password <REDACTED>"},
      {"xPASSWORDx", "xPASSWORD <REDACTED>"},
      {"SELECT passwor, pass word, pass_word", "SELECT passwor, pass word, pass_word"},
      {"", ""},
      {"N/A", "N/A"},
      // An escaped identifier or string, U in either case: cut where it begins, as if the word
      // stood there.
      {R"(CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', U&"pass\0077ord" 'secret'))",
       "CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', password <REDACTED>"},
      {R"(u&"pass\0077ord" 'secret')", "password <REDACTED>"},
      {R"(SELECT U&'s\0065cret')", "SELECT password <REDACTED>"},
      {R"(SELECT u&'\+000070assword')", "SELECT password <REDACTED>"},
      {R"(SELECT U&"d!0061t!+000061" UESCAPE '!' FROM t)", "SELECT password <REDACTED>"},
      // Whichever comes first decides.
      {R"(SELECT U&'x'; ALTER ROLE a PASSWORD 'p')", "SELECT password <REDACTED>"},
      {R"(ALTER ROLE a PASSWORD U&'s\0065cret')", "ALTER ROLE a PASSWORD <REDACTED>"},
      // Not an escape: no quote right after the ampersand, or nothing before it.
      {"SELECT u & 'x', U& 'y', a & b FROM t", "SELECT u & 'x', U& 'y', a & b FROM t"},
      {"SELECT 'U&'", "SELECT 'password <REDACTED>"},  // inside a string it is cut all the same
      {"&'x' U&", "&'x' U&"},
      // Multibyte text around the cut stays whole characters.
      {"INSERT INTO t VALUES ('日本', 'PASSWORD=日本語')", "INSERT INTO t VALUES ('日本', 'PASSWORD <REDACTED>"},
      {"SELECT 'é😀' || U&'\\00e9'", "SELECT 'é😀' || password <REDACTED>"},
      {"SELECT 'Passwort', 'ΠΑΣΣΩΟΡΔ'", "SELECT 'Passwort', 'ΠΑΣΣΩΟΡΔ'"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_password(std::string(c.text)), c.redacted) << c.text;
}

}  // namespace
}  // namespace norv::audit::redaction
