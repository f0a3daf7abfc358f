#pragma once

#include <string>

#include "norv/audit/rest/rest_loop.hpp"

namespace norv::audit::processing {

// The worker's REST output: builds the runtime on the calling thread (the process's main
// thread), runs the loop until it leaves, then lets the sends in progress finish within the
// longest time one send can take and warns with the number of events it had to abandon.
// An endpoint that cannot be built is raised as an ERROR report.
void run_rest_delivery(std::string url);

// The same with the server process's parts given by the caller.
void run_rest_delivery(std::string url, const LoopHost& host);

}  // namespace norv::audit::processing
