#include "startup.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "norv/audit/configuration/parameters.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/filter/shared_filter.hpp"
#include "install_table.hpp"
#include "test_seams.hpp"
#include "norv/audit/worker/registration.hpp"
#include "norv/core/error.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/panic_handler/panic_handler.hpp"

namespace norv::audit {
namespace {
using bindings::elog::Level;
using bindings::elog::raise_error;
using bindings::elog::report;
using bindings::elog::Site;

constexpr bindings::elog::ModulePath kModule = "norv_audit";
constexpr std::uint64_t kDefaultQueueMemory = 10485760;
constexpr std::uint64_t kDefaultQueueCapacity = 1000;

// The context name is a constant; it can never hold a NUL before its end.
constexpr bool valid_context_name(panic::ContextName name) {
  // The bound i + 1 < len leaves the last byte to the return below: with len 4 the loop checks
  // bytes 0 to 2 and the return checks byte 3.
  for (std::size_t i = 0; i + 1 < name.len; ++i) {
    if (name.text[i] == '\0') return false;
  }
  return name.text[name.len - 1] == '\0';
}
static_assert(valid_context_name(panic::kAuditContextName));

void create_queue(std::uint64_t queue_memory, std::uint64_t queue_capacity) {
  // Only the error side of each result is read here; on success the handle is dropped at the end
  // of the if.
  if (auto arena = events::create_queue_allocator(queue_memory); !arena) {
    raise_error(Site(kModule), "Unable to allocate {} for the norv_audit: {}", queue_memory,
                render_with_causes(arena.error()));
  }
  if (auto queue = events::create_event_queue(queue_capacity); !queue) {
    raise_error(Site(kModule), "Unable to create a queue of capacity {} for the norv_audit: {}", queue_capacity,
                render_with_causes(queue.error()));
  }
}

}  // namespace

// Without a filter every event is delivered; the unknown keys matter only with one.
void report_filter_load(Result<std::vector<std::string>, toml_config::Error> unknown_keys) {
  if (!unknown_keys) {
    report(Level::Warning, Site(kModule), "Unable to initialize norv_audit TOML config: {}",
           render_with_causes(unknown_keys.error()));
    return;
  }
  for (const std::string& key : unknown_keys.value()) {
    report(Level::Warning, Site(kModule), "Unknown audit config field: '{}'", key);
  }
}

void start_up() {
  std::uint64_t queue_memory = configuration::get_cfg_usize("norv_audit.queue_memory").value_or(kDefaultQueueMemory);
  std::uint64_t queue_capacity =
      configuration::get_cfg_usize("norv_audit.queue_capacity").value_or(kDefaultQueueCapacity);
  panic::init_error_handling(panic::kAuditContextName);
  apply_test_settings();
  hooks::install_hooks();
  events::set_extension_active(true);
  create_queue(queue_memory, queue_capacity);
  report_filter_load(toml_config::load_shared_filter());
  worker::register_worker();
  // Until the worker says otherwise, it is about to drain the queue.
  events::set_consumer_running(true);
  report(Level::Log, Site(kModule), "norv_audit initialized");
}

void shut_down() {
  // The saved hooks go back first, so later calls in this process bypass the extension before its
  // active flag drops.
  hooks::restore_hooks();
  events::set_extension_active(false);
  report(Level::Log, Site(kModule), "norv_audit uninitialized");
}

}  // namespace norv::audit
