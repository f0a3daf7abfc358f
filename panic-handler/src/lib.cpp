#include <atomic>
#include <mutex>

#include "host/memory.h"
#include "norv/core/utf8.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "norv/panic_handler/entry_point.hpp"
#include "norv/panic_handler/error_context.hpp"
#include "norv/panic_handler/panic_handler.hpp"

namespace norv::panic {
using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

namespace {

// Set once per process; a process forked afterwards inherits it, with the installed hook.
std::atomic<MemoryContext> error_context{nullptr};
// Makes concurrent first callers wait for the one that runs the setup.
std::mutex setup_mutex;

void run_setup(ContextName name) {
  // A failure to create the context is the host's ERROR; it leaves the cell unset.
  MemoryContext context = bindings::host_call(AllocSetContextCreateInternal, TopMemoryContext, name.text,
                                              ALLOCSET_DEFAULT_SIZES);
  MemoryContext previous = MemoryContextSwitchTo(context);
  set_failure_hook(panic_hook);
  MemoryContextSwitchTo(previous);
  report(Level::Debug5, Site("norv_panic_handler"), "norv_panic_handler error context is initialized");
  error_context.store(context, std::memory_order_release);
}

}  // namespace

MemoryContext handler_memory_context() noexcept { return error_context.load(std::memory_order_acquire); }

void init_error_handling(ContextName name) {
  if (handler_memory_context() != nullptr) return;
  std::lock_guard lock(setup_mutex);
  if (handler_memory_context() != nullptr) return;
  run_setup(name);
}

void check_error_handling_setup() {
  if (handler_memory_context() != nullptr) return;
  report(Level::Warning, Site("norv_panic_handler"), "Error context has not been initialized for extension!");
  report(Level::Warning, Site("norv_panic_handler"), "Initializing new error context with name '{}'",
         utf8::to_lossy(std::string_view(kFallbackContextName.text, kFallbackContextName.len - 1)));
  report(Level::Warning, Site("norv_panic_handler"),
         "Call norv_init_error_handling() from the _PG_init function of the extension library");
  init_error_handling(kFallbackContextName);
}

}  // namespace norv::panic

void norv_init_error_handling(void) {
  norv::panic::guarded_entry([] { norv::panic::init_error_handling(norv::panic::kDefaultContextName); });
}
