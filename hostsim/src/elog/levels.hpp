// Report levels by name, as the host spells them in settings and in its output.
#pragma once

#include <optional>
#include <string_view>

namespace hostsim {

// "DEBUG5".."DEBUG1", "LOG", "INFO", "NOTICE", "WARNING", "ERROR", "FATAL", "PANIC".
const char* level_name(int level);
// From a lower- or upper-case name; LOG_SERVER_ONLY has no name of its own.
std::optional<int> level_from_name(std::string_view name);

// The host's rule for the server log: LOG ranks between ERROR and FATAL.
bool wanted_in_server_log(int level, int log_min_level);
// The host's rule for a client: at or above the threshold, INFO always, LOG_SERVER_ONLY never.
bool wanted_by_client(int level, int client_min_level);

}  // namespace hostsim
