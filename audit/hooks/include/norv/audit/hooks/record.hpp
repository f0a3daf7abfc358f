#pragma once

#include <optional>
#include <type_traits>

#include "norv/audit/events/model.hpp"
#include "norv/audit/events/push.hpp"
#include "norv/panic_handler/entry_point.hpp"
#include "norv/audit/hooks/saved_hook.hpp"

namespace norv::audit::hooks {

// The wall-clock time of an event.
events::Timestamp current_time();

// The event of a hook: the texts were taken by the caller; then the user name, then the time.
events::Event with_user(events::EventKind kind);
// For the role hooks that record no user: only the time.
events::Event without_user(events::EventKind kind);

// A hook's whole run: the event is built and queued behind the entry-point guard, then the
// saved hook gets the host's own arguments. After an internal failure (reported as ERROR by the
// guard) the saved hook is not called. A builder that gives an optional event queues only a
// present one.
template <auto* Variable, class Build, class... Args>
void record_and_chain(Build&& build, Args... args) {
  bool queued = panic::guarded_entry(false, [&] {
    if constexpr (std::is_same_v<std::invoke_result_t<Build&>, std::optional<events::Event>>) {
      if (std::optional<events::Event> event = build()) events::push_event(std::move(*event));
    } else {
      events::push_event(build());
    }
    return true;
  });
  if (queued) call_saved_hook<Variable>(args...);
}

}  // namespace norv::audit::hooks
