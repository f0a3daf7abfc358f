#include "norv/audit/rest/url.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace norv::audit::rest_api_writer {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string take_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

// libcurl decodes a host's percent escapes but does not read the result again as an address:
// "%3333" becomes "333", which the next parse takes for the address 0.0.1.77. The URL is
// parsed until its text no longer changes, so that a reload comparing texts sees one form.
constexpr int kMostParses = 4;

}  // namespace

Result<Url, UrlError> Url::parse(std::string_view text) {
  UrlHandle handle(curl_url(), curl_url_cleanup);
  if (!handle) return err(UrlError("out of memory"));
  // Any scheme parses; whether the client can use it shows when sending.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return err(UrlError(curl_url_strerror(code)));
  // A percent sign left in a host after decoding names no host; libcurl would encode it once
  // more at every serialization, so the URL could never be compared with itself.
  const std::string host = take_part(handle.get(), CURLUPART_HOST);
  if (host.find('%') != std::string::npos && !host.starts_with('[')) {
    return err(UrlError(curl_url_strerror(CURLUE_BAD_HOSTNAME)));
  }
  for (int parse = 1; parse < kMostParses; ++parse) {
    const std::string normalized = take_part(handle.get(), CURLUPART_URL);
    // A text that libcurl writes but cannot read again ("ftp://@%7F" decodes to a control
    // character in the host) could never be sent nor compared at a reload.
    code = curl_url_set(handle.get(), CURLUPART_URL, normalized.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return err(UrlError(curl_url_strerror(code)));
    if (take_part(handle.get(), CURLUPART_URL) == normalized) break;
  }

  Url url;
  url.text_ = take_part(handle.get(), CURLUPART_URL);
  url.https_ = take_part(handle.get(), CURLUPART_SCHEME) == "https";
  // Masked as a text, which covers the parsed password and also what was meant as one but
  // parsed as a port and a path ("http://audit:123/et@host/").
  url.masked_ = masked_url_text(url.text_);
  return url;
}

namespace {

// A scheme as the URL parser takes it: letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

// A password may hold "/", "?", "#" and "@", so the user part cannot be told from the text
// reliably; the mask errs on the side of hiding: it runs up to the last "@".
std::string masked_url_text(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end > at || !is_scheme(text.substr(0, scheme_end))) {
    // No authority to tell apart: everything before the last "@" may be a password.
    return "***" + std::string(text.substr(at));
  }
  const std::size_t start = scheme_end + 3;
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string masked(text.substr(0, colon + 1));
  masked += "***";
  masked += text.substr(at);
  return masked;
}

}  // namespace norv::audit::rest_api_writer
