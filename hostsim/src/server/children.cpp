#include "server/children.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace hostsim {

std::vector<WorkerSlot> worker_slots;
std::vector<Backend> backends;

void signal_children(int signo, bool include_backends) {
  for (const WorkerSlot& slot : worker_slots) {
    if (slot.pid > 0) ::kill(slot.pid, signo);
  }
  if (!include_backends) return;
  for (const Backend& backend : backends) ::kill(backend.pid, signo);
}

bool any_worker_running() {
  for (const WorkerSlot& slot : worker_slots) {
    if (slot.pid > 0) return true;
  }
  return false;
}

bool any_child_running() { return !backends.empty() || any_worker_running(); }

void describe_exit(int status, char* out, std::size_t size) {
  if (WIFSIGNALED(status)) {
    std::snprintf(out, size, "was terminated by signal %d: %s", WTERMSIG(status), strsignal(WTERMSIG(status)));
  } else {
    std::snprintf(out, size, "exited with exit code %d", WEXITSTATUS(status));
  }
}

bool exited_normally(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

int milliseconds_until(Clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

}  // namespace hostsim
