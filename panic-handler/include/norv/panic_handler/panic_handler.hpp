#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <source_location>
#include <string_view>

#include "host/base.h"
#include "norv/host_bindings/elog.hpp"

// The failure handler: internal failures are logged with a backtrace where they happen, and
// entry points turn them into host ERRORs instead of letting them reach the host.
namespace norv::panic {

// A static NUL-terminated name for the handler's memory context; the host keeps the pointer.
struct ContextName {
  template <std::size_t N>
  consteval ContextName(const char (&name)[N]) : text(name), len(N) {}

  const char* text;
  std::size_t len;
};

inline constexpr ContextName kDefaultContextName = "norv_panic_handler error context";
inline constexpr ContextName kAuditContextName = "norv_panic_handler error context for extension norv_audit";
inline constexpr ContextName kFallbackContextName = "norv_panic_handler error context for unknown extension";

// The one-time setup of this process, unless done before; the first name wins.
void init_error_handling(ContextName name);

// For SQL-callable functions: when no setup ran in this process, three warnings, then the
// setup with the fallback name.
void check_error_handling_setup();

// The process-wide failure hook: logs the failure with its location, makes the handler's
// memory context current and writes a backtrace file.
void panic_hook(std::optional<std::string_view> text, const std::source_location& where);

// What an entry point stopped: a prepared report as prepared, anything else as the ERROR
// "panic: ..." with SQLSTATE 38000. Nothing when the host declines the report.
std::optional<bindings::elog::ErrorGuard> handle_panic(std::exception_ptr payload);

}  // namespace norv::panic

// For the host: the setup with the default name.
extern "C" PGDLLEXPORT void norv_init_error_handling(void);
