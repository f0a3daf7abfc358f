// The controller: runs a scenario script line by line, working in the data directory.
#pragma once

#include <string_view>

namespace hostsim {

struct ControllerOptions {
  int restart_unit_ms = 1000;  // the length of one second of bgw_restart_time
};

// 0 when every line succeeded; otherwise the failing line is reported on standard error and
// the result is 1. A server still running at the end is stopped fast.
int run_script(std::string_view script, const ControllerOptions& options);

}  // namespace hostsim
