#include "norv/host_bindings/host_call.hpp"

#include <utility>

#include "host/elog.h"

namespace norv::bindings {
namespace {
thread_local bool host_error_deferred = false;
}

void defer_host_error() noexcept { host_error_deferred = true; }

bool take_deferred_host_error() noexcept { return std::exchange(host_error_deferred, false); }

namespace detail {

bool run_catching_host_error(void (*call)(void*) noexcept, void* context) noexcept {
  // Changed between the jump buffer's set-up and the jump, so it must live in memory.
  volatile bool raised = false;
  PG_TRY();
  {
    call(context);
  }
  PG_CATCH();
  {
    raised = true;
  }
  PG_END_TRY();
  return raised;
}

}  // namespace detail
}  // namespace norv::bindings
