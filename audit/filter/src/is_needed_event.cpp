#include "norv/audit/filter/is_needed_event.hpp"

#include <chrono>
#include <cstdint>

#include "norv/audit/filter/shared_filter.hpp"
#include "norv/core/bounded_wait.hpp"
#include "norv/host_bindings/elog.hpp"

namespace norv::audit::configuration {
namespace {

// Reported once when the filter's lock is first found held, not at every event meanwhile.
bool filter_stall = false;

void report_filter_stall() {
  if (filter_stall) return;
  filter_stall = true;
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(shared_wait_limit());
  bindings::elog::report(bindings::elog::Level::Warning, bindings::elog::Site("norv_audit::configuration"),
                         "norv_audit: the audit filter stayed locked for {} ms; events are delivered unfiltered "
                         "until it is free again",
                         static_cast<std::int64_t>(bound.count()));
}

}  // namespace

bool is_needed_event(const events::Event& event) {
  const toml_config::SharedFilter* filter = toml_config::shared_filter();
  if (filter == nullptr) return true;
  // A writer killed inside the lock never releases it. A trail with rows too many can be
  // filtered afterwards; a row dropped is gone, so the event goes out as without a filter.
  auto conf = filter->try_read_for(shared_wait_limit());
  if (!conf) {
    report_filter_stall();
    return true;
  }
  filter_stall = false;
  return (*conf)->wants(event.event_kind);
}

}  // namespace norv::audit::configuration
