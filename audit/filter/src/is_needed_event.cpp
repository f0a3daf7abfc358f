/*
 * Looks one event up in the shared filter, or lets it through when shared_filter() gives null.
 */
#include "norv/audit/filter/is_needed_event.hpp"

#include "norv/audit/filter/shared_filter.hpp"

namespace norv::audit::configuration {

bool is_needed_event(const events::Event& event) {
  const toml_config::SharedFilter* filter = toml_config::shared_filter();
  if (filter == nullptr) return true;
  return filter->read()->wants(event.event_kind);
}

}  // namespace norv::audit::configuration
