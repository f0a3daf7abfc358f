#pragma once

#include <string>

namespace norv::audit::worker {

// The worker's CSV output: drains the queue into the file at `csv_path` until the server
// asks it to stop, following reloads of the path and the rotation mode. With a stop already
// requested it drains what is queued and returns, which is how benchmarks drive it.
void run_csv_delivery(std::string csv_path);

}  // namespace norv::audit::worker
