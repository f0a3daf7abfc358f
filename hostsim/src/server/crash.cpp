#include "server/crash.hpp"

#include <csignal>

#include "elog/raise.hpp"
#include "host/elog.h"
#include "server/children.hpp"

namespace hostsim {
namespace {

struct Crash {
  bool active = false;
  Clock::time_point kill_at;
  bool killed = false;
};
Crash crash;
std::chrono::milliseconds quit_grace{5000};

}  // namespace

void set_quit_grace(std::chrono::milliseconds grace) { quit_grace = grace; }

void child_crashed(const char* what, pid_t pid, int status) {
  char how[128];
  describe_exit(status, how, sizeof how);
  if (crash.active) {
    report(DEBUG2, "%s (PID %d) %s", what, static_cast<int>(pid), how);
    return;
  }
  report(LOG, "%s (PID %d) %s", what, static_cast<int>(pid), how);
  report(LOG, "terminating any other active server processes");
  crash = Crash{true, Clock::now() + quit_grace, false};
  signal_children(SIGQUIT, true);
}

bool crash_in_progress() { return crash.active; }

void kill_recalcitrant_children() {
  if (!crash.active || crash.killed || Clock::now() < crash.kill_at) return;
  report(LOG, "issuing SIGKILL to recalcitrant children");
  signal_children(SIGKILL, true);
  crash.killed = true;
}

int crash_timeout_ms() { return crash.active && !crash.killed ? milliseconds_until(crash.kill_at) : -1; }

void end_crash() { crash = Crash{}; }

}  // namespace hostsim
