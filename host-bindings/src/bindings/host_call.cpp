#include "norv/host_bindings/host_call.hpp"

#include <utility>

#include "host/config.h"
#include "host/elog.h"
#include "host/memory.h"
#include "norv/host_bindings/elog.hpp"

namespace norv::bindings {
namespace {

// Memory contexts and the host's error state belong to the main thread.
thread_local ErrorData* held_error = nullptr;
thread_local MemoryContext held_error_context = nullptr;

// Holds the copy of the held error; reset when the next one is held, since the host copies
// the data again when it re-raises it.
MemoryContext holding_context() {
  if (held_error_context == nullptr) {
    held_error_context =
        AllocSetContextCreateInternal(TopMemoryContext, "norv held host error", ALLOCSET_DEFAULT_SIZES);
  }
  return held_error_context;
}

// Takes the caught error off the host's stack. The allocations here would raise ERROR only
// when memory is exhausted, and then nothing could be reported anyway.
void hold_caught_error() noexcept {
  if (held_error != nullptr) {
    // Unreachable while interrupts are held off: keep the first error.
    FlushErrorState();
    return;
  }
  MemoryContext holder = holding_context();
  MemoryContextReset(holder);
  MemoryContext caller = MemoryContextSwitchTo(holder);
  held_error = CopyErrorData();
  FlushErrorState();
  MemoryContextSwitchTo(caller);
  HOLD_INTERRUPTS();
}

}  // namespace

bool host_error_held() noexcept { return held_error != nullptr; }

void rethrow_held_host_error() {
  // Only called while one is held.
  ErrorData* error = std::exchange(held_error, nullptr);
  detail::resume_interrupts();
  ReThrowError(error);
}

void forget_held_host_error() noexcept {
  if (std::exchange(held_error, nullptr) == nullptr) return;
  MemoryContextReset(held_error_context);
  detail::resume_interrupts();
}

namespace detail {

bool host_calls_refused() noexcept { return held_error != nullptr || elog::error_report_open(); }

void resume_interrupts() noexcept {
  if (InterruptHoldoffCount > 0) RESUME_INTERRUPTS();
}

bool run_catching_host_error(void (*call)(void*) noexcept, void* context) noexcept {
  MemoryContext caller = CurrentMemoryContext;
  // Changed between the jump buffer's set-up and the jump, so it must live in memory.
  volatile bool raised = false;
  PG_TRY();
  {
    call(context);
  }
  PG_CATCH();
  {
    // The host leaves its error context current in the handler.
    CurrentMemoryContext = caller;
    raised = true;
  }
  PG_END_TRY();
  if (raised) hold_caught_error();
  return raised;
}

}  // namespace detail
}  // namespace norv::bindings
