// Faults for the end-to-end tests of the crash restart, as SQL functions a test script declares:
// each takes hold of one piece of shared state as a process killed at that instant leaves it,
// says so in the log, and waits there until it is killed.
#include "test_seams.hpp"

#if NORV_TEST_SEAMS

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "host/fmgr.h"
#include "norv/allocators/buddy.hpp"
#include "norv/array_queue/array_queue.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/filter/shared_filter.hpp"
#include "norv/core/bounded_wait.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/panic_handler/entry_point.hpp"

namespace norv::queue {

// The tail counter, for a producer that claims a slot and never fills it.
struct ArrayQueueTestView {
  template <class Queue>
  static void claim_next_slot(Queue& queue) {
    std::uint64_t tail = queue.counters_->tail.load();
    while (!queue.counters_->tail.compare_exchange_weak(tail, queue.header_.next(tail))) {
    }
  }
};

}  // namespace norv::queue

namespace norv::audit {
namespace {

using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

[[noreturn]] void park(const char* what) {
  report(Level::Log, Site("norv_audit::test"), "norv_audit test: parked holding {}", what);
  for (;;) ::pause();
}

}  // namespace

void apply_test_settings() {
  if (const char* text = std::getenv("NORV_AUDIT_TEST_WAIT_LIMIT_MS")) {
    set_shared_wait_limit(std::chrono::milliseconds(std::strtol(text, nullptr, 10)));
  }
}

}  // namespace norv::audit

extern "C" {

PG_FUNCTION_INFO_V1(norv_audit_test_hold_arena_lock);
PG_FUNCTION_INFO_V1(norv_audit_test_claim_slot);
PG_FUNCTION_INFO_V1(norv_audit_test_hold_filter_lock);

Datum norv_audit_test_hold_arena_lock(FunctionCallInfo fcinfo) {
  return norv::panic::sql_function(fcinfo, []() -> Datum {
    const norv::buddy::ExclusiveLock held = norv::audit::events::queue_allocator()->buddy().lock();
    norv::check(held.held(), "the queue arena's lock is free");
    norv::audit::park("the queue arena's lock");
  });
}

Datum norv_audit_test_claim_slot(FunctionCallInfo fcinfo) {
  return norv::panic::sql_function(fcinfo, []() -> Datum {
    norv::queue::ArrayQueueTestView::claim_next_slot(*norv::audit::events::event_queue());
    norv::audit::park("a claimed queue slot");
  });
}

Datum norv_audit_test_hold_filter_lock(FunctionCallInfo fcinfo) {
  return norv::panic::sql_function(fcinfo, []() -> Datum {
    const auto held = norv::audit::toml_config::shared_filter()->write();
    norv::audit::park("the audit filter's write lock");
  });
}

}  // extern "C"

#else

namespace norv::audit {

void apply_test_settings() {}

}  // namespace norv::audit

#endif
