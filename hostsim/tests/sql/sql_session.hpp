// In-process stand-in for a session: runs registered session commands between the command
// edges the session loop calls, and catches their ERRORs as the loop does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/in_process.hpp"

namespace hostsim::sql::testing {

// Logs in as "postgres" once per process.
void init_session();

// Runs "NAME ARGS..." as a session command; the ERROR it raised, if any.
std::optional<hostsim::testing::ReportRecord> run(std::string_view line);

// The lines the session's client received since the last call: printed rows and messages.
std::vector<std::string> client_lines();

// A path for NAME in this test process's own directory, which goes when the process exits.
std::string scratch_file(const std::string& name);

}  // namespace hostsim::sql::testing
