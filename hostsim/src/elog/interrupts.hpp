// Interrupts that the host acts on at its checks, not where the signal lands.
#pragma once

namespace hostsim {

// A pending cancel request fails the running statement with ERROR; it is dropped when no
// statement runs (no error handler is set). Called at the end of every report below ERROR.
void check_for_interrupts();

// A cancel request that arrived while the session was idle does not cancel the next statement.
void forget_cancel_request();

}  // namespace hostsim
