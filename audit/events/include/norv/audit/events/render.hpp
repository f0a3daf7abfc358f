#pragma once

#include <string>

#include "norv/audit/events/model.hpp"

namespace norv::audit::events {

// The one-line rendering of an event that log messages about it carry, for example
//   Event { event_kind: DmlRetrieve(Select { query_text: "select 1" }), user_name: Some("alice"),
//   timestamp: SystemTime { tv_sec: 1, tv_nsec: 5 } }
// Texts are quoted with their control and unprintable characters escaped, so the rendering
// never spans lines.
std::string debug_rendering(const Event& event);

}  // namespace norv::audit::events
