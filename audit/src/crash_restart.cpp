#include "crash_restart.hpp"

#include <unistd.h>

#include <cstdint>
#include <optional>

#include "host/ipc.h"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/filter/shared_filter.hpp"
#include "norv/audit/hooks/saved_hook.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/panic_handler/entry_point.hpp"
#include "startup.hpp"

namespace norv::audit {
namespace {
using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

// Of shared memory, in this process: the host's parent is the only one that initialises it.
unsigned initializations = 0;

void reinitialize_shared_state() {
  std::optional<std::uint64_t> lost = events::reinitialize_queue();
  // Start-up stopped before the queue existed: there is nothing to deliver a filter's events to.
  if (!lost) return;
  report(Level::Warning, Site("norv_audit"), "norv_audit: {} audit events queued before the crash restart were lost",
         *lost);
  report_filter_load(toml_config::reload_shared_filter());
}

}  // namespace

void shared_memory_startup_hook() {
  events::set_parent_process(::getpid());
  if (initializations++ > 0) panic::guarded_entry([] { reinitialize_shared_state(); });
  hooks::call_saved_hook<&shmem_startup_hook>();
}

}  // namespace norv::audit
