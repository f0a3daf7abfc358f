#include "norv/host_bindings/elog.hpp"

#include "host/elog.h"
#include "norv/host_bindings/host_call.hpp"

namespace norv::bindings::elog {

std::optional<ErrorGuard> pg_errstart(Level level, ModulePath file, std::uint32_t line) {
  // errstart only answers whether the report is wanted; it never raises.
  if (!errstart(static_cast<int>(level), nullptr)) return std::nullopt;
  return ErrorGuard(file, line);
}

void ErrorGuard::finish() && {
  const char* file = std::exchange(file_, nullptr);
  // Unguarded on purpose: at ERROR this jump is the point of finishing.
  errfinish(file, static_cast<int>(line_), nullptr);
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
  if (bindings::detail::run_catching_host_error(call, &finish)) defer_host_error();
}

void attach_message(const std::optional<format::FormattedForC>& text) {
  // errmsg only copies the text; it never raises.
  errmsg(text ? text->c_str() : "Error formating message");
}

}  // namespace norv::bindings::elog
