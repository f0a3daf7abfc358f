#pragma once

namespace norv::audit::worker {

// Registers norv_audit_worker with the host: started with the server, restarted
// a second after it failed or was killed.
void register_worker();

}  // namespace norv::audit::worker
