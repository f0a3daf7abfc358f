// A background worker: the host's signal set-up, then the registered function.
#include <csignal>

#include "bgworker/registry.hpp"
#include "elog/handler.hpp"
#include "host/bgworker.h"
#include "host/elog.h"
#include "host/ipc.h"
#include "host/memory.h"
#include "loader/library.hpp"
#include "process/process.hpp"
#include "server/server.hpp"

namespace hostsim {
namespace {

constexpr int admin_shutdown = MAKE_SQLSTATE('5', '7', 'P', '0', '1');
const BackgroundWorker* current_worker = nullptr;

// A worker that installs no SIGTERM handler of its own dies at a stop request, as in the host.
void worker_die(int) {
  if (errstart(FATAL, nullptr)) {
    errcode(admin_shutdown);
    errmsg("terminating background worker \"%s\" due to administrator command", current_worker->bgw_name);
    errfinish(__FILE_NAME__, __LINE__, nullptr);
  }
  proc_exit(1);
}

}  // namespace

void run_worker(const BackgroundWorker& worker) {
  set_process_kind(ProcessKind::Bgworker);
  current_worker = &worker;
  CurrentMemoryContext = TopMemoryContext;
  pqsignal(SIGTERM, worker_die);
  pqsignal(SIGQUIT, SignalHandlerForCrashExit);
  pqsignal(SIGUSR1, procsignal_sigusr1_handler);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  block_worker_signals();
  // As in the host, an ERROR of the lookup or of the worker's function reaches the worker's
  // outermost handler: it is logged as an ERROR and the worker exits with code 1.
  auto run_main_function = [&worker] {
    auto main_function = reinterpret_cast<bgworker_main_type>(
        load_external_function(worker.bgw_library_name, worker.bgw_function_name));
    main_function(worker.bgw_main_arg);
  };
  if (!run_with_error_handler(run_main_function)) proc_exit(1);
  proc_exit(0);
}

}  // namespace hostsim
