#pragma once

#include <optional>
#include <source_location>
#include <type_traits>

#include "host/fmgr.h"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "norv/panic_handler/panic_handler.hpp"

// The guard of every function through which the host calls the extension. The body runs in a
// frame of its own that stops every exception; what it stopped is then concluded in the
// entry point's frame, where nothing with a destructor is alive any more, because finishing
// an ERROR report (or passing on a host ERROR) long-jumps into the host.
namespace norv::panic {
namespace detail {

enum class Ending { Returned, Report, HostError, Declined };

template <class R>
struct Outcome {
  Ending ending = Ending::Declined;
  R value{};
  std::optional<bindings::elog::ErrorGuard> guard;
};

struct NoValue {};

// Turns what the body threw into an ending; never throws. An exception that did not come from
// the failure function has not met the failure hook yet, so it meets it here.
Ending stop(std::exception_ptr thrown, std::optional<bindings::elog::ErrorGuard>& guard,
            const std::source_location& where) noexcept;

// Finishes the report or passes on the host's error; returns only when there is neither.
void conclude(Ending ending, std::optional<bindings::elog::ErrorGuard>& guard) noexcept(false);

template <class R, class Body>
[[gnu::noinline]] Outcome<R> run_body(Body& body, const std::source_location& where) noexcept {
  Outcome<R> outcome;
  try {
    if constexpr (std::is_same_v<R, NoValue>) {
      body();
    } else {
      outcome.value = body();
    }
    outcome.ending = bindings::host_error_held() ? Ending::HostError : Ending::Returned;
  } catch (...) {
    outcome.ending = stop(std::current_exception(), outcome.guard, where);
  }
  return outcome;
}

}  // namespace detail

// The jump at the end would skip the destructor of anything the body owns, so it may own
// nothing that has one: it captures by reference only.
template <class Body>
concept EntryBody = std::is_trivially_destructible_v<std::remove_reference_t<Body>>;

// Runs body and returns its value. When the host declines the ERROR report of a failure, the
// entry point returns `declined`. For the same reason as the body's rule, an entry point is
// never called from inside another one's body, only by the host (host_call included).
template <class R, EntryBody Body>
R guarded_entry(R declined, Body&& body, std::source_location where = std::source_location::current()) {
  static_assert(std::is_trivially_destructible_v<R>);
  detail::Outcome<R> outcome = detail::run_body<R>(body, where);
  detail::conclude(outcome.ending, outcome.guard);
  return outcome.ending == detail::Ending::Returned ? outcome.value : declined;
}

template <EntryBody Body>
void guarded_entry(Body&& body, std::source_location where = std::source_location::current()) {
  guarded_entry<detail::NoValue>(
      detail::NoValue{},
      [&] {
        body();
        return detail::NoValue{};
      },
      where);
}

// An SQL-callable function: the setup check first, then the body. When the host declines the
// ERROR report of a failure, the call returns SQL NULL.
template <EntryBody Body>
Datum sql_function(FunctionCallInfo fcinfo, Body&& body, std::source_location where = std::source_location::current()) {
  bool returned = false;
  Datum result = guarded_entry<Datum>(
      0,
      [&]() -> Datum {
        check_error_handling_setup();
        Datum value = body();
        returned = true;
        return value;
      },
      where);
  if (!returned) fcinfo->isnull = true;
  return result;
}

}  // namespace norv::panic
