#pragma once

// The hooks of the server's start, stop and recovery.
namespace norv::audit::server_start_stop {

void server_start_hook();
// Stops of mode 3 and above are written at once, unfiltered, by the hook itself.
void server_stop_hook(int mode);
void server_recovery_hook(int state);

}  // namespace norv::audit::server_start_stop
