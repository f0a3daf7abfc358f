#pragma once

#include <string>
#include <string_view>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace norv::audit::rest_api_writer {

// Why a text is not an absolute URL, in the URL parser's words.
class UrlError final : public Error {
 public:
  explicit UrlError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// An absolute URL in the parser's normalized form.
class Url {
 public:
  static Result<Url, UrlError> parse(std::string_view text);

  const std::string& text() const noexcept { return text_; }
  // The text for messages: a password in the user part shows as "***", masked as a text too.
  const std::string& masked() const noexcept { return masked_; }
  bool is_https() const noexcept { return https_; }

 private:
  std::string text_;
  std::string masked_;
  bool https_ = false;
};

// A URL text as given, for messages, with a password in its user part shown as "***"; works on
// texts that do not parse too, since those are shown in messages as well. Everything from the
// first ":" after "scheme://" up to the last "@" is masked (a password may hold "/", "?", "#"
// and "@"); without a scheme and "//" before it, everything before the last "@".
std::string masked_url_text(std::string_view text);

}  // namespace norv::audit::rest_api_writer
