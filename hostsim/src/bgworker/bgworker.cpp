// Worker registration and the signal handling of server processes.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "bgworker/registry.hpp"
#include "elog/raise.hpp"
#include "host/bgworker.h"
#include "host/config.h"
#include "host/elog.h"
#include "loader/library.hpp"

// Keeps a fixed table of the workers that libraries register during preloading, and gives server
// processes their signal mask, handlers and pending flags. A worker starts with nearly all signals
// blocked, so it can install handlers with pqsignal before BackgroundWorkerUnblockSignals lets
// waiting ones in. The two request handlers just set a flag, leaving the work to code that polls
// it outside the handler.
volatile sig_atomic_t ConfigReloadPending = 0;
volatile sig_atomic_t ShutdownRequestPending = 0;

namespace hostsim {
namespace {

constexpr int max_workers = 32;
BackgroundWorker workers[max_workers];
int worker_count = 0;

}  // namespace

// The span's length is fixed at the call, so workers registered later are not in it.
std::span<const BackgroundWorker> registered_workers() { return {workers, static_cast<std::size_t>(worker_count)}; }

void block_worker_signals() {
  sigset_t blocked;
  sigfillset(&blocked);
  // What the host never blocks: an immediate stop, and the faults that end a process.
  for (int signo : {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&blocked, signo);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

}  // namespace hostsim

void RegisterBackgroundWorker(BackgroundWorker* worker) {
  // Each refusal is a LOG report and a plain return; the caller gets no sign of it.
  if (!hostsim::preloading_libraries()) {
    hostsim::report(LOG, "background worker \"%s\": must be registered in shared_preload_libraries",
                    worker->bgw_name);
    return;
  }
  if (worker->bgw_restart_time < BGW_NEVER_RESTART) {
    hostsim::report(LOG, "background worker \"%s\": invalid restart interval", worker->bgw_name);
    return;
  }
  if (hostsim::worker_count == hostsim::max_workers) {
    hostsim::report(LOG, "too many background workers");
    return;
  }
  // The table keeps its own copy, so the caller's struct may be a local variable.
  std::memcpy(&hostsim::workers[hostsim::worker_count++], worker, sizeof *worker);
}

void BackgroundWorkerUnblockSignals(void) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

pqsigfunc pqsignal(int signo, pqsigfunc func) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = func;
  sigemptyset(&action.sa_mask);
  // Calls such as read resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  if (sigaction(signo, &action, &old) < 0) return SIG_ERR;
  return old.sa_handler;
}

void SignalHandlerForShutdownRequest(int) { ShutdownRequestPending = 1; }

void SignalHandlerForConfigReload(int) { ConfigReloadPending = 1; }

// Shared memory may be corrupt: nothing of this process may run on, not even exit callbacks.
void SignalHandlerForCrashExit(int) { ::_exit(2); }

// The host's inter-process signals (cancels, barriers) have no senders here; nothing to do.
void procsignal_sigusr1_handler(int) {}
