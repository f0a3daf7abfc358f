#pragma once

#include <chrono>
#include <string>

#include "norv/audit/rest/rest_loop.hpp"

namespace norv::audit::processing {

// How long the sends still unfinished at the worker's leave may go on, whatever their attempts,
// pauses and time limits; a stop must not wait for a peer that does not answer.
inline constexpr std::chrono::seconds kLeaveGrace{5};

// The worker's REST output: builds the runtime on the calling thread (the process's main
// thread), runs the loop until it leaves, then lets the sends in progress finish within
// kLeaveGrace and warns with the number of events it had to abandon.
// An endpoint that cannot be built is raised as an ERROR report.
void run_rest_delivery(std::string url);

// The same with the server process's parts given by the caller.
void run_rest_delivery(std::string url, const LoopHost& host);

}  // namespace norv::audit::processing
