// The backend's client: the controller at the other end of the session's connection.
#pragma once

#include <string_view>

#include "session/protocol.hpp"

namespace hostsim {

void attach_client(int fd);
// Until the session is authenticated only ERROR and above reach the client, as in the host.
void set_client_authenticated(bool authenticated);
// Whether a report of this level goes to the client under the threshold.
bool client_wants(int level, int client_min_level);
// A lost client detaches it; the session loop ends at its next read.
void send_to_client(protocol::FrameType type, std::string_view payload);

}  // namespace hostsim
