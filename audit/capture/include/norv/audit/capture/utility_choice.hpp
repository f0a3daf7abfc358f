#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norv/audit/events/model.hpp"

namespace norv::audit::process_utility {

// The event a utility statement gives: its kind and variant, built around the recorded text,
// and whether that variant's field is the password-redacted text.
struct Choice {
  events::EventKind (*make)(std::string text);
  bool redacted;
};

// Decides by the statement's log level, parse-node tag and command tag (the host's codes); the
// first rule that matches wins. None for statements the utility hook does not record.
std::optional<Choice> choose_event(int log_level, std::int32_t node_tag, int command_tag);

}  // namespace norv::audit::process_utility
