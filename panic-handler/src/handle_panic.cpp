#include <string>

#include "host/elog.h"
#include "norv/core/failure.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "norv/panic_handler/entry_point.hpp"
#include "norv/panic_handler/panic_handler.hpp"

namespace norv::panic {
using bindings::elog::ErrorGuard;

namespace {

constexpr std::string_view kUntypedPayload = "internal failure without a text";

// The failure's text; a NUL is shown as a backslash and '0'.
std::string panic_message(std::string_view text) {
  std::string message = "panic: ";
  for (char c : text) {
    if (c == '\0') {
      message += "\\0";
    } else {
      message += c;
    }
  }
  return message;
}

std::string failure_text(const std::exception_ptr& payload) {
  try {
    std::rethrow_exception(payload);
  } catch (const InternalFailure& failure) {
    return failure.text();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return std::string(kUntypedPayload);
  }
}

}  // namespace

std::optional<ErrorGuard> handle_panic(std::exception_ptr payload) {
  try {
    std::rethrow_exception(payload);
  } catch (bindings::elog::PreparedError& prepared) {
    return prepared.take_guard();
  } catch (...) {
  }
  const std::string message = panic_message(failure_text(payload));
  payload = nullptr;

  auto guard = bindings::elog::pg_errstart(bindings::elog::Level::Error, "norv_panic_handler", __LINE__);
  if (!guard) return std::nullopt;
  // None of these raise; the message goes through "%s" so that it prints exactly.
  errcode(ERRCODE_EXTERNAL_ROUTINE_EXCEPTION);
  errmsg("%s", message.c_str());
  errhint("Find out which internal code of the extension failed from the server log and its backtrace file.");
  errdetail("Internal code of the extension failed.");
  return guard;
}

namespace detail {

Ending stop(std::exception_ptr thrown, std::optional<ErrorGuard>& guard, const std::source_location& where) noexcept {
  try {
    try {
      std::rethrow_exception(thrown);
    } catch (const bindings::HostErrorPending&) {
      if (bindings::host_error_held()) return Ending::HostError;
    } catch (const bindings::elog::PreparedError&) {
    } catch (const InternalFailure&) {
    } catch (const std::exception& other) {
      bindings::forget_held_host_error();
      if (FailureHook hook = failure_hook()) hook(std::string_view(other.what()), where);
    } catch (...) {
      bindings::forget_held_host_error();
      if (FailureHook hook = failure_hook()) hook(std::nullopt, where);
    }
  } catch (...) {
    // The hook itself failed; the report below still goes out.
  }
  // A report of the body's own goes first; a host error held meanwhile is dropped, as the
  // host would drop it when a later error replaced it.
  bindings::forget_held_host_error();
  try {
    guard = handle_panic(std::move(thrown));
  } catch (...) {
    // Memory ran out while preparing the report: nothing can be reported.
    return Ending::Declined;
  }
  return guard ? Ending::Report : Ending::Declined;
}

void conclude(Ending ending, std::optional<ErrorGuard>& guard) noexcept(false) {
  // Both jump into the host on purpose, from a frame with nothing left to destroy.
  if (ending == Ending::HostError) bindings::rethrow_held_host_error();
  if (ending == Ending::Report) std::move(*guard).finish();
}

}  // namespace detail
}  // namespace norv::panic
