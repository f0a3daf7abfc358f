// The parent's children: the workers' slots and the sessions' backends, how to signal them and
// how they ended. Only the parent uses these.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <sys/types.h>
#include <vector>

#include "host/bgworker.h"

namespace hostsim {

using Clock = std::chrono::steady_clock;

struct WorkerSlot {
  BackgroundWorker record;
  pid_t pid = 0;
  bool ended = false;  // not to be started again
  std::optional<Clock::time_point> restart_at;
};

struct Backend {
  pid_t pid;
};

extern std::vector<WorkerSlot> worker_slots;
extern std::vector<Backend> backends;

void signal_children(int signo, bool include_backends);
bool any_worker_running();
bool any_child_running();

// "was terminated by signal S: NAME" or "exited with exit code N", as the host logs an exit.
void describe_exit(int status, char* out, std::size_t size);
// Only 0 and 1 are the exits of a process that left its shared state in order.
bool exited_normally(int status);

// For poll: 0 once the time has come.
int milliseconds_until(Clock::time_point when);

}  // namespace hostsim
