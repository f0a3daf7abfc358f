// The server's processes: the parent ("postmaster"), the sessions' backends and the workers.
#pragma once

#include <optional>

#include "host/bgworker.h"

namespace hostsim {

// The parent's Unix socket, relative to the data directory (every process works there).
inline constexpr const char* server_socket_name = ".s.hostsim";

struct ServerOptions {
  std::optional<int> recovery_state;  // given to ServerRecovery_hook at start
  int restart_unit_ms = 1000;         // the length of one second of bgw_restart_time
  int control_fd = -1;                // the controller's end: requests in, "ready" out
};

// The parent: DataDir and the library directory are set, the working directory is DataDir.
[[noreturn]] void run_postmaster(const ServerOptions& options);
// A session's backend on its accepted connection.
[[noreturn]] void run_backend(int client_fd);
// A background worker of the given record.
[[noreturn]] void run_worker(const BackgroundWorker& worker);

}  // namespace hostsim
