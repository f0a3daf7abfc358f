/*
 * Turns the server's start, recovery and stop into audit events. Start, recovery and stops below
 * mode 3 go through record_and_chain, while other stops go to write_directly and chain to the
 * saved hook here.
 */
#include "norv/audit/server_start_stop/server_hooks.hpp"

#include "direct_output.hpp"
#include "host/hooks.h"
#include "norv/audit/hooks/record.hpp"
#include "states.hpp"

namespace norv::audit::server_start_stop {
using namespace events;

void server_start_hook() {
  hooks::record_and_chain<&ServerStart_hook>([] { return hooks::with_user(InstanceEvent{instance::ServerStart{}}); });
}

void server_recovery_hook(int state) {
  hooks::record_and_chain<&ServerRecovery_hook>(
      [&] { return hooks::with_user(recovery_event(static_cast<std::uint32_t>(state))); }, state);
}

namespace {

// Shared by both stop paths. A negative mode becomes a large unsigned number and is described as
// "unexpected shutdown".
Event stop_event(int mode) {
  return hooks::with_user(InstanceEvent{instance::ServerStop{shutdown_state(static_cast<std::uint32_t>(mode))}});
}

}  // namespace

void server_stop_hook(int mode) {
  // Below an immediate stop the worker still drains the queue; from it on, it may not.
  if (mode < 3) {
    hooks::record_and_chain<&ServerStop_hook>([&] { return stop_event(mode); }, mode);
    return;
  }
  bool chain = panic::guarded_entry(false, [&] {
    write_directly(stop_event(mode), mode);
    return true;
  });
  // Called outside the guarded entry, and only once the body has run to its end and returned true.
  if (chain) hooks::call_saved_hook<&ServerStop_hook>(mode);
}

}  // namespace norv::audit::server_start_stop
