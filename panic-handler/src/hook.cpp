#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "host/elog.h"
#include "norv/host_bindings/elog.hpp"
#include "norv/panic_handler/backtrace.hpp"
#include "norv/panic_handler/error_context.hpp"
#include "norv/panic_handler/panic_handler.hpp"

namespace norv::panic {
using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

namespace {

constexpr std::string_view kLeadIn = "norv_panic_handler detected an internal failure";

std::string render_location(const std::source_location& where) {
  return fmt::format("Location {{ file: \"{}\", line: {}, column: {} }}", where.file_name(), where.line(),
                     where.column());
}

bool on_main_thread() { return ::getpid() == static_cast<pid_t>(::gettid()); }

// A failure inside the hook itself (while reporting or writing the backtrace) must not run
// the hook again, or it would never end.
thread_local bool in_hook = false;

}  // namespace

void panic_hook(std::optional<std::string_view> text, const std::source_location& where) {
  if (in_hook) return;
  in_hook = true;
  struct Leave {
    ~Leave() { in_hook = false; }
  } leave;
  if (!on_main_thread()) {
    // The host's reporting and memory contexts belong to the main thread: only a line on
    // standard error, and no backtrace, which would report through the host.
    std::string line = fmt::format("{} (location {})", kLeadIn, render_location(where));
    if (text) line += fmt::format(": {}", *text);
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  if (text) {
    report(Level::Log, Site("norv_panic_handler"), "{} (location {}): {}", kLeadIn, render_location(where), *text);
  } else {
    report(Level::Log, Site("norv_panic_handler"), "{} (location {})", kLeadIn, render_location(where));
  }
  // Stays current after the failure: the handler's context outlives whatever the failing
  // operation was allocating in.
  if (MemoryContext context = handler_memory_context()) CurrentMemoryContext = context;
  generate_backtrace(ERRCODE_EXTERNAL_ROUTINE_EXCEPTION, where);
}

}  // namespace norv::panic
