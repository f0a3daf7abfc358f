// A crashed child, as the parent handles it: shared memory may be corrupt, so every other child
// is told to quit (SIGQUIT) and, when the grace is over, killed. What follows once all are gone
// (a restart or a stop) is the parent's.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace hostsim {

// How long children get to quit (the host's 5 seconds, in the parent's time unit).
void set_quit_grace(std::chrono::milliseconds grace);
// A child that ended abnormally; what names it in the log ("server process", ...). The first one
// starts the crash; the ends it causes are logged as part of it, not as new crashes.
void child_crashed(const char* what, pid_t pid, int status);
bool crash_in_progress();
// SIGKILL to the children still there once the grace is over.
void kill_recalcitrant_children();
// Until the kill is due; -1 when none is.
int crash_timeout_ms();
// Every child is gone and the parent has acted on it.
void end_crash();

}  // namespace hostsim
