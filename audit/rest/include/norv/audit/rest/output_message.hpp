#pragma once

#include <string>

#include "norv/audit/events/model.hpp"

// The JSON document that carries one event to the REST endpoint.
namespace norv::audit::output {

// The compact document: keys tags, Datetime, serviceName, serviceVersion, name, params,
// userLogin in this order. A time before 1970 or too far in the future is an internal failure.
// Texts that are not UTF-8 are sent with their invalid bytes replaced.
std::string to_json(const events::Event& event);

}  // namespace norv::audit::output
