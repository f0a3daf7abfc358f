#pragma once

#include <string>

namespace norv::audit::worker {

// The worker's REST output: drains the queue to the endpoint at `url`.
void run_rest_output(std::string url);

}  // namespace norv::audit::worker
