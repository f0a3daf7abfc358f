#include "norv/host_bindings/elog.hpp"

#include "host/config.h"
#include "host/elog.h"
#include "norv/host_bindings/host_call.hpp"

namespace norv::bindings::elog {
namespace {
thread_local int open_error_reports = 0;
}

bool error_report_open() noexcept { return open_error_reports != 0; }

std::optional<ErrorGuard> pg_errstart(Level level, ModulePath file, std::uint32_t line) {
  // errstart only answers whether the report is wanted; it never raises.
  if (!errstart(static_cast<int>(level), nullptr)) return std::nullopt;
  if (level >= Level::Error) {
    ++open_error_reports;
    HOLD_INTERRUPTS();
  }
  return ErrorGuard(level, file, line);
}

void ErrorGuard::finish() && {
  const char* file = std::exchange(file_, nullptr);
  // The host's jump at ERROR also ends the holdoff begun at the start.
  if (level_ >= Level::Error) --open_error_reports;
  // Unguarded on purpose: at ERROR this jump is the point of finishing.
  errfinish(file, static_cast<int>(line_), nullptr);
}

void ErrorGuard::abandon() noexcept {
  if (std::exchange(file_, nullptr) == nullptr || level_ < Level::Error) return;
  --open_error_reports;
  bindings::detail::resume_interrupts();
}

void ErrorGuard::finish_below_error() && {
  struct Finish {
    const char* file;
    std::uint32_t line;
  } finish{std::exchange(file_, nullptr), line_};
  auto call = [](void* context) noexcept {
    auto* f = static_cast<Finish*>(context);
    errfinish(f->file, static_cast<int>(f->line), nullptr);
  };
  // A host error caught here is held for the entry point.
  bindings::detail::run_catching_host_error(call, &finish);
}

void attach_message(const std::optional<format::FormattedForC>& text) {
  // errmsg only copies the text; it never raises.
  errmsg(text ? text->c_str() : "Error formating message");
}

}  // namespace norv::bindings::elog
