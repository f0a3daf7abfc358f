// The background worker's entry point: chooses the output once, then drains the queue.
#include <signal.h>

#include "host/host.h"
#include "norv/audit/configuration/parameters.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/worker/csv_delivery.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/panic_handler/entry_point.hpp"
#include "norv/audit/rest/rest_delivery.hpp"

namespace norv::audit::worker {
namespace {
using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

constexpr bindings::elog::ModulePath kModule = "norv_audit::processing";

// Backends stop waiting for a full queue once nothing drains it: the flag names this process
// while it runs and is cleared on every way out that runs code. A return ends the worker for
// good (the host does not start a worker again that returned); an ERROR is followed by a restart.
// A worker killed runs none of this, which the flag's pid shows.
struct ConsumerGuard {
  ConsumerGuard(const ConsumerGuard&) = delete;
  ConsumerGuard() { events::set_consumer_running(true); }
  ~ConsumerGuard() {
    if (returned) {
      events::retire_consumer();
    } else {
      events::set_consumer_running(false);
    }
  }
  bool returned = false;
};

void deliver() {
  pqsignal(SIGTERM, SignalHandlerForShutdownRequest);
  pqsignal(SIGHUP, SignalHandlerForConfigReload);
  pqsignal(SIGUSR1, procsignal_sigusr1_handler);
  BackgroundWorkerUnblockSignals();

  std::optional<std::string> csv_path = configuration::csv_file();
  std::optional<std::string> rest_url = configuration::web_url();
  if (!csv_path && !rest_url) {
    report(Level::Warning, Site(kModule), "norv_audit: either CSV output or a REST endpoint must be specified");
    return;
  }
  if (csv_path) {
    if (rest_url) {
      report(Level::Warning, Site(kModule),
             "norv_audit: both CSV output and a REST endpoint are specified. Only the CSV output will be enabled!");
    }
    run_csv_delivery(std::move(*csv_path));
    return;
  }
  processing::run_rest_delivery(std::move(*rest_url));
}

void process_queue() {
  ConsumerGuard consumer;
  deliver();
  consumer.returned = true;
}

}  // namespace
}  // namespace norv::audit::worker

// C linkage keeps the exported name unmangled, matching the text that register_worker gives the
// host.
extern "C" PGDLLEXPORT void norv_audit_process_queue(Datum) {
  norv::panic::guarded_entry([] { norv::audit::worker::process_queue(); });
}
