#include "norv/host_bindings/host_call.hpp"

#include "host/elog.h"

namespace norv::bindings::detail {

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

}  // namespace norv::bindings::detail
