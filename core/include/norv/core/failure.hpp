#pragma once

#include <exception>
#include <optional>

#include <fmt/format.h>
#include <source_location>
#include <string>
#include <string_view>

namespace norv {

// A broken invariant or an unusable value. It unwinds the extension's own stack up to
// the entry point through which the host called, which turns it into a host ERROR.
class InternalFailure final : public std::exception {
 public:
  explicit InternalFailure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// Called at the failure site, before anything unwinds, with the failure's text (absent
// when the failure carries none) and where it happened. The failure handler installs it.
using FailureHook = void (*)(std::optional<std::string_view> text, const std::source_location& where);

// Replaces the process-wide hook and returns the previous one; null removes it.
FailureHook set_failure_hook(FailureHook hook) noexcept;
FailureHook failure_hook() noexcept;

// The one way to raise an internal failure: runs the hook at the failure site, then throws.
[[noreturn]] void fail(std::string text, std::source_location where = std::source_location::current());

// fail() with text when condition does not hold.
inline void check(bool condition, std::string_view text,
                  std::source_location where = std::source_location::current()) {
  if (!condition) fail(std::string(text), where);
}

// A failed equality check: names both values, as an assertion of equality does.
template <class L, class R>
void check_eq(const L& left, const R& right, std::string_view text,
              std::source_location where = std::source_location::current()) {
  if (!(left == right)) {
    fail(fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", text, left, right), where);
  }
}

}  // namespace norv
