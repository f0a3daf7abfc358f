/*
 * Holds the kind of the current process in one variable that a forked child inherits, so a child
 * reports its parent's kind until it sets its own.
 */
#include "process/process.hpp"

namespace hostsim {
namespace {
ProcessKind current_kind = ProcessKind::Controller;
}

void set_process_kind(ProcessKind kind) { current_kind = kind; }

ProcessKind process_kind() { return current_kind; }

const char* process_kind_name(ProcessKind kind) {
  switch (kind) {
    case ProcessKind::Controller: return "controller";
    case ProcessKind::Postmaster: return "postmaster";
    case ProcessKind::Backend: return "backend";
    case ProcessKind::Bgworker: return "bgworker";
  }
  return "unknown";
}

}  // namespace hostsim
