#include "norv/audit/worker/registration.hpp"

#include <cstring>

#include "host/bgworker.h"
#include "norv/host_bindings/host_call.hpp"

namespace norv::audit::worker {
namespace {

template <std::size_t N>
void copy_name(char (&field)[N], const char* text) {
  // Longer text is cut to N - 1 characters. The last byte is never written, so the field must be
  // zeroed beforehand to end in a terminator.
  std::strncpy(field, text, N - 1);
}

// The host restarts a worker that failed (or was killed, after its crash restart) this many
// seconds later: a worker that stays gone would lose every later event until the next start.
constexpr int kRestartSeconds = 1;

}  // namespace

void register_worker() {
  BackgroundWorker worker;
  std::memset(&worker, 0, sizeof worker);
  copy_name(worker.bgw_name, "norv_audit_worker");
  copy_name(worker.bgw_type, "norv_audit_worker_type");
  worker.bgw_flags = BGWORKER_SHMEM_ACCESS;
  worker.bgw_start_time = BgWorkerStart_PostmasterStart;
  worker.bgw_restart_time = kRestartSeconds;
  copy_name(worker.bgw_library_name, "libnorv_audit");
  copy_name(worker.bgw_function_name, "norv_audit_process_queue");
  worker.bgw_main_arg = 0;
  worker.bgw_notify_pid = 0;
  // The host refuses a registration outside its start-up with an ERROR.
  bindings::host_call(RegisterBackgroundWorker, &worker);
}

}  // namespace norv::audit::worker
