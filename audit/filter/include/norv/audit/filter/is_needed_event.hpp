#pragma once

#include "norv/audit/events/model.hpp"

namespace norv::audit::configuration {

// Whether the worker delivers the event: every event when no filter was loaded, else the
// switch of its category or of its importance level. Allocates nothing; the read lock is held
// for the one lookup. A lock that stays held for the whole shared wait limit (its writer died)
// delivers the event as without a filter, with one WARNING per such stall.
bool is_needed_event(const events::Event& event);

}  // namespace norv::audit::configuration
