// The messages of the server log (log/server.jsonl in the data directory), for the waits and
// checks of a scenario.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

std::vector<std::string> server_log_messages();

// How many messages contain the text.
std::size_t count_log_messages(std::string_view text);

}  // namespace hostsim
