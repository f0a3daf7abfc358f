#pragma once

#include <chrono>
#include <string_view>

#include "norv/audit/events/model.hpp"
#include "norv/audit/rest/endpoint.hpp"
#include "norv/audit/rest/send_task.hpp"
#include "norv/core/result.hpp"

namespace norv::audit::server_start_stop {

// How long the stop hook, in the server's parent process, lets its send run.
inline constexpr std::chrono::seconds kDirectSendGrace{2};

// Sends one event from the calling process, on a runtime of its own, and waits for the send
// at most kDirectSendGrace; warns when it had to abandon it. The error is that of an endpoint
// that cannot be built, for the caller to report.
Result<void, rest_api_writer::Error> send_directly(std::string_view url, events::Event event);

// The same with the events shown in messages by `describe`.
Result<void, rest_api_writer::Error> send_directly(std::string_view url, events::Event event,
                                                   const processing::Describe& describe);

}  // namespace norv::audit::server_start_stop
