#include "norv/audit/rest/url.hpp"

#include <gtest/gtest.h>

namespace norv::audit::rest_api_writer {
namespace {

// A reload compares the configured text with the endpoint's normalized one, so the normalized
// form must parse to itself.
TEST(Url, TheNormalizedFormIsAFixedPoint) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://M-g@%3333333333", "http://M-g@19.222.67.85/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://u:p@Example.COM/a/../b", "https://u:p@Example.COM/b"},
  };
  for (const auto& [given, normalized] : cases) {
    auto url = Url::parse(given);
    ASSERT_TRUE(url) << given;
    EXPECT_EQ(url.value().text(), normalized) << given;
    auto again = Url::parse(url.value().text());
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value().text(), url.value().text());
  }
}

TEST(Url, AHostThatStillHoldsAPercentSignIsRefused) {
  for (const char* given : {"http://J:@%%\xda", "ftp://u:p@%", "http://%zz/"}) {
    auto url = Url::parse(given);
    ASSERT_FALSE(url) << given;
    EXPECT_EQ(url.error().message(), "Bad hostname");
  }
  EXPECT_TRUE(Url::parse("http://[fe80::1%25eth0]:8080/"));
}

// Found by fuzzing: the host decodes to a control character, which libcurl writes out but does
// not read back.
TEST(Url, ATextWhoseNormalizedFormDoesNotParseIsRefused) {
  auto url = Url::parse("ftp://@%7F");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "Bad hostname");
}

// Messages show URL texts that may not parse: the password is hidden whatever it holds.
TEST(Url, APasswordIsMaskedInEveryText) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://audit:s3cr/et@127.0.0.1:9/ingest", "http://audit:***@127.0.0.1:9/ingest"},
      {"http://audit:s3?cr@127.0.0.1/", "http://audit:***@127.0.0.1/"},
      {"https://audit:s3#cr@127.0.0.1/", "https://audit:***@127.0.0.1/"},
      {"http://audit:s3@cr@127.0.0.1/x", "http://audit:***@127.0.0.1/x"},
      {"http://audit:secret@[::1", "http://audit:***@[::1"},
      {"audit:secret@127.0.0.1/ingest", "***@127.0.0.1/ingest"},
      {"http:/audit:secret@127.0.0.1/", "***@127.0.0.1/"},
      {"ht tp://audit:secret@127.0.0.1/", "***@127.0.0.1/"},
      {"http://audit@127.0.0.1:8080/", "http://audit@127.0.0.1:8080/"},
      {"http://127.0.0.1:8080/a?b#c", "http://127.0.0.1:8080/a?b#c"},
      {"no url at all", "no url at all"},
  };
  for (const auto& [given, masked] : cases) {
    EXPECT_EQ(masked_url_text(given), masked) << given;
    EXPECT_EQ(masked_url_text(masked), masked) << given;
  }
  // What was meant as a password parses as a port and a path.
  auto url = Url::parse("http://audit:123/et@127.0.0.1/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url.value().masked(), "http://audit:***@127.0.0.1/");
}

}  // namespace
}  // namespace norv::audit::rest_api_writer
