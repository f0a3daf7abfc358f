/*
 * Turns a set cancel flag into an ERROR at a check; while the holdoff count is nonzero the flag
 * stays set for a later check.
 */
#include "elog/interrupts.hpp"

#include "elog/raise.hpp"
#include "host/config.h"
#include "host/elog.h"

volatile sig_atomic_t QueryCancelPending = 0;
volatile uint32 InterruptHoldoffCount = 0;

namespace hostsim {
namespace {
constexpr int query_canceled = MAKE_SQLSTATE('5', '7', '0', '1', '4');
}

void check_for_interrupts() {
  if (!QueryCancelPending || InterruptHoldoffCount != 0) return;
  // Cleared first, because raise_error does not return.
  QueryCancelPending = 0;
  if (PG_exception_stack == nullptr) return;
  raise_error(query_canceled, "canceling statement due to user request");
}

void forget_cancel_request() { QueryCancelPending = 0; }

}  // namespace hostsim
