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

}  // namespace
}  // namespace norv::audit::rest_api_writer
