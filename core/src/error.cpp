/*
 * Turns errors into text. An IoError is filled by one of its factories with a code, a text or an
 * inner error, and message() looks for them in the order inner, code, text. Causes are reached by
 * following source() until it returns null.
 */
#include "norv/core/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace norv {

std::string render_with_causes(const Error& error) {
  std::string text = error.message();
  const Error* cause = error.source();
  if (cause != nullptr) text += "\nCaused by:";
  for (; cause != nullptr; cause = cause->source()) {
    text += "\n  -> ";
    text += cause->message();
  }
  return text;
}

std::string errno_description(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

IoError IoError::from_errno(int code) {
  IoError e;
  e.code_ = code;
  return e;
}

IoError IoError::other(std::string message) {
  IoError e;
  e.text_ = std::move(message);
  return e;
}

IoError IoError::other(std::shared_ptr<const Error> inner) {
  IoError e;
  e.inner_ = std::move(inner);
  return e;
}

std::string IoError::message() const {
  if (inner_) return inner_->message();
  if (code_ != 0) return fmt::format("{} (os error {})", errno_description(code_), code_);
  return text_;
}

// The inner error itself is skipped because message() already speaks for it; returning it here
// would print its text twice.
const Error* IoError::source() const noexcept { return inner_ ? inner_->source() : nullptr; }

std::string SystemError::message() const {
  // The lookup gives null for a number it does not know.
  const char* name = ::strerrorname_np(code_);
  return fmt::format("{}: {}", name != nullptr ? name : "UnknownErrno", errno_description(code_));
}

}  // namespace norv
