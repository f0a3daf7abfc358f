// The REST URL. A text that parses gives a normalized URL that parses again to itself; its
// masked form is the same URL with "***" for a password (when no other "@" follows), which also
// the masking of raw texts gives. Raw texts built from known parts are masked exactly in their
// password, whatever it holds ("/", "?", "#" and "@" included), texts without a scheme before
// everything up to their last "@", and masking twice changes nothing more.
#include <fuzzer/FuzzedDataProvider.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "norv/audit/rest/url.hpp"
#include "norv/fuzz/expect.hpp"

using norv::fuzz::expect;
namespace rest = norv::audit::rest_api_writer;

namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// A part of a URL as libcurl reads it, or nothing when it has none.
std::optional<std::string> part_of(const std::string& url, CURLUPart part) {
  Handle handle(curl_url(), curl_url_cleanup);
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// Bytes of the input without the characters that would end the part they stand in.
std::string part_text(FuzzedDataProvider& input, std::string_view excluded) {
  std::string text = input.ConsumeRandomLengthString(20);
  std::erase_if(text, [&](char c) { return c == '\0' || excluded.find(c) != std::string_view::npos; });
  return text;
}

void check_parsed(const std::string& text) {
  auto url = rest::Url::parse(text);
  if (!url) {
    expect(!url.error().message().empty(), "a reason");
    return;
  }
  auto again = rest::Url::parse(url.value().text());
  expect(again.has_value() && again.value().text() == url.value().text(), "normalized form is a fixed point");
  expect(url.value().is_https() == (part_of(url.value().text(), CURLUPART_SCHEME) == "https"), "https by scheme");
  const auto password = part_of(url.value().text(), CURLUPART_PASSWORD);
  const std::string& masked = url.value().masked();
  expect(rest::masked_url_text(url.value().text()) == masked, "raw masking agrees on a normalized URL");
  // An "@" outside the user part (in the path, the query or the fragment) widens the mask.
  const bool has_user = part_of(url.value().text(), CURLUPART_USER).has_value();
  if (std::count(url.value().text().begin(), url.value().text().end(), '@') != (has_user ? 1 : 0)) return;
  if (password) {
    expect(part_of(masked, CURLUPART_PASSWORD) == "***", "the password shows as ***");
  } else {
    // An empty password ("user:@host") shows as *** as well.
    expect(masked == url.value().text() || part_of(masked, CURLUPART_PASSWORD) == "***", "nothing else to mask");
  }
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_USER, CURLUPART_HOST, CURLUPART_PORT, CURLUPART_PATH,
                         CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    expect(part_of(masked, part) == part_of(url.value().text(), part), "the rest of the URL unchanged");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    const std::string scheme = input.PickValueInArray({"http", "https", "ftp"});
    const std::string user = part_text(input, ":@/?#");
    const bool with_password = input.ConsumeBool();
    const std::string password = part_text(input, "");
    const std::string host = part_text(input, "@/?#");
    std::string rest = part_text(input, "@");
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') rest.insert(0, "/");
    const std::string userinfo = with_password ? user + ":" + password + "@" : user + "@";
    const std::string text = scheme + "://" + userinfo + host + rest;
    const std::string masked = scheme + "://" + (with_password ? user + ":***@" : userinfo) + host + rest;
    expect(rest::masked_url_text(text) == masked, "exactly the password is masked");
    expect(rest::masked_url_text(masked) == masked, "masking twice changes nothing more");
    check_parsed(text);
    return 0;
  }
  const std::string text = input.ConsumeRemainingBytesAsString();
  const std::string masked = rest::masked_url_text(text);
  expect(rest::masked_url_text(masked) == masked, "masking twice changes nothing more");
  if (const std::size_t at = text.rfind('@'); at != std::string::npos) {
    expect(masked.ends_with(text.substr(at)), "what follows the last @ stays");
    if (text.find("://") == std::string::npos) expect(masked == "***" + text.substr(at), "no scheme: all before @ hidden");
  } else {
    expect(masked == text, "without an @ there is no password");
  }
  if (text.find('\0') == std::string::npos) check_parsed(text);
  return 0;
}
