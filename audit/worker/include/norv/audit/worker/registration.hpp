#pragma once

namespace norv::audit::worker {

// Registers norv_audit_worker with the host: started with the server, never restarted.
void register_worker();

}  // namespace norv::audit::worker
