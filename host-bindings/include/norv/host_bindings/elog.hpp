#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <utility>

#include "norv/core/failure.hpp"
#include "norv/host_bindings/format.hpp"

// The one path of reports to the host: start at a level, attach the message, finish with
// the reporting module's path and line in place of the host's file name and line.
namespace norv::bindings::elog {

// The host's numbering of the levels the extension reports at.
enum class Level : int { Debug5 = 10, Log = 15, Warning = 19, Error = 21 };

// A static NUL-terminated module path such as "norv_panic_handler"; the length counts the NUL.
struct ModulePath {
  template <std::size_t N>
  consteval ModulePath(const char (&path)[N]) : text(path), len(N) {}

  const char* text;
  std::size_t len;
};

// A report the host has started and that waits for its finish. Sends nothing unless finished.
class ErrorGuard {
 public:
  ErrorGuard(Level level, ModulePath file, std::uint32_t line) noexcept
      : file_(file.text), file_len_(file.len), line_(line), level_(level) {}
  ErrorGuard(ErrorGuard&& other) noexcept
      : file_(std::exchange(other.file_, nullptr)), file_len_(other.file_len_), line_(other.line_),
        level_(other.level_) {}
  ErrorGuard& operator=(ErrorGuard&& other) noexcept {
    file_ = std::exchange(other.file_, nullptr);
    file_len_ = other.file_len_;
    line_ = other.line_;
    level_ = other.level_;
    return *this;
  }
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;
  ~ErrorGuard() = default;

  const char* file() const noexcept { return file_; }
  std::size_t file_len() const noexcept { return file_len_; }
  std::uint32_t line() const noexcept { return line_; }

  // Sends the report. At ERROR the host does not return: it long-jumps into its own error
  // recovery, so the caller's frame must hold no object whose destructor matters.
  void finish() &&;
  // Sends a report below ERROR from anywhere in the extension. The host returns from these,
  // except that it acts on a pending interrupt (a cancel or termination request) by raising
  // ERROR on the way out; that jump is caught here and left to the entry point to pass on.
  void finish_below_error() &&;
  // For a report dropped unfinished: it no longer counts as open, and the holdoff its start
  // began ends. The host forgets the started report at its next error recovery.
  void abandon() noexcept;

 private:
  const char* file_;
  std::size_t file_len_;
  std::uint32_t line_;
  Level level_;
};

// Trivially destructible, so that a jump out of the finishing frame loses nothing.
static_assert(std::is_trivially_destructible_v<ErrorGuard>);

// A guard when the host wants a report at this level. From the start of an ERROR report to its
// finish, the host's interrupt checks are held off: a cancel met by a report below ERROR on the
// way (a LOG from a destructor) would otherwise land on top of it and go out in its place.
std::optional<ErrorGuard> pg_errstart(Level level, ModulePath file, std::uint32_t line);

// Whether an ERROR report of the extension is started and not finished yet.
bool error_report_open() noexcept;

// errmsg with the C-safe text, or with a fixed text when formatting failed.
void attach_message(const std::optional<format::FormattedForC>& text);

// An ERROR report that a reporting site prepared. It unwinds the extension's stack without
// running the failure hook and is finished by the entry point through which the host called.
class PreparedError final : public std::exception {
 public:
  explicit PreparedError(ErrorGuard guard) noexcept : guard_(std::move(guard)) {}
  PreparedError(PreparedError&&) noexcept = default;
  // A body that caught and dropped the report must not leave the host's calls refused.
  ~PreparedError() override { guard_.abandon(); }
  const char* what() const noexcept override { return "prepared host error report"; }
  ErrorGuard take_guard() noexcept { return std::move(guard_); }

 private:
  ErrorGuard guard_;
};

// Where a report comes from: its module path, and the reporting site's own source location,
// whose line the host gets and at which a declined ERROR is raised as an internal failure.
struct Site {
  explicit Site(ModulePath module_path, std::source_location here = std::source_location::current()) noexcept
      : module(module_path), line(here.line()), where(here) {}

  ModulePath module;
  std::uint32_t line;
  std::source_location where;
};

// A report below ERROR: nothing at all, not even formatting, when the host declines it.
template <class... Args>
void report(Level level, const Site& site, fmt::format_string<Args...> format, Args&&... args) {
  check(level < Level::Error, "report() is for levels below ERROR", site.where);
  std::optional<ErrorGuard> guard = pg_errstart(level, site.module, site.line);
  if (!guard) return;
  attach_message(format::format_for_c(format, std::forward<Args>(args)...));
  std::move(*guard).finish_below_error();
}

// An ERROR report, prepared here and sent on its way to the entry point as PreparedError.
template <class... Args>
[[noreturn]] void raise_error(const Site& site, fmt::format_string<Args...> format, Args&&... args) {
  std::optional<ErrorGuard> guard = pg_errstart(Level::Error, site.module, site.line);
  if (!guard) fail("Cannot start error reporting", site.where);
  attach_message(format::format_for_c(format, std::forward<Args>(args)...));
  throw PreparedError(std::move(*guard));
}

}  // namespace norv::bindings::elog
