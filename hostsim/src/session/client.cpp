/*
 * Holds this process's one client connection in two file-level variables. A failed write sets the
 * descriptor back to -1, after which sends are dropped and client_wants refuses every level until
 * attach_client runs again.
 */
#include "session/client.hpp"

#include "elog/levels.hpp"
#include "host/elog.h"

namespace hostsim {
namespace {
int client_fd = -1;
bool authenticated = false;
}  // namespace

void attach_client(int fd) { client_fd = fd; }

void set_client_authenticated(bool value) { authenticated = value; }

bool client_wants(int level, int client_min_level) {
  if (client_fd < 0) return false;
  if (!authenticated) return level >= ERROR;
  return wanted_by_client(level, client_min_level);
}

void send_to_client(protocol::FrameType type, std::string_view payload) {
  if (client_fd < 0) return;
  if (!protocol::write_frame(client_fd, type, payload)) client_fd = -1;
}

}  // namespace hostsim
