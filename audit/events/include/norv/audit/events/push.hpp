#pragma once

#include "norv/audit/events/model.hpp"

namespace norv::audit::events {

// Queues one event for the worker. Never fails towards the caller: an event that cannot be
// queued is dropped with a WARNING. While the arena or the queue stays full it waits up to 59
// seconds in each of the two phases (encoding, then pushing), up to one second per attempt, for
// the worker to make room, and goes on as soon as the worker has; an event that can never be queued (a time before 1970, or too large for
// the arena) and every event while the worker is not running is dropped at once.
void push_event(Event event);

}  // namespace norv::audit::events
