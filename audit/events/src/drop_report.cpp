#include "drop_report.hpp"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "host/ipc.h"
#include "norv/audit/timing/timing.hpp"
#include "norv/host_bindings/elog.hpp"

namespace norv::audit::events {
namespace {

using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

constexpr std::int64_t kWarningInterval = 60;  // seconds

// Process-local. A child forked from a process with drops inherits its copy, so the counts
// belong to the process that made them.
struct DropLog {
  pid_t owner = 0;
  bool in_run = false;
  std::uint64_t unreported = 0;
  std::optional<std::int64_t> last_warning;
  bool exit_report_registered = false;
};

DropLog state;

DropLog& own_log() {
  const pid_t self = ::getpid();
  if (state.owner != self) state = DropLog{.owner = self};
  return state;
}

// The parent runs its callbacks at a crash restart too, and goes on: registered again then.
void report_at_exit(int, Datum) {
  own_log().exit_report_registered = false;
  report_unreported_drops();
}

void report_cause(DropCause cause, std::chrono::milliseconds bound, std::uint64_t count) {
  switch (cause) {
    case DropCause::WorkerStopped:
      report(Level::Warning, Site("norv_audit"),
             "norv_audit: the audit worker is not running, audit events are dropped ({} in this process since the "
             "last warning)",
             count);
      return;
    case DropCause::ArenaLocked:
      report(Level::Warning, Site("norv_audit"),
             "norv_audit: the audit queue memory stayed locked for {} ms, audit events are dropped ({} in this "
             "process since the last warning)",
             bound.count(), count);
      return;
    case DropCause::QueueStalled:
      report(Level::Warning, Site("norv_audit"),
             "norv_audit: a slot of the audit queue stayed unfinished for {} ms, audit events are dropped ({} in "
             "this process since the last warning)",
             bound.count(), count);
      return;
  }
}

}  // namespace

void count_drop(DropCause cause, std::chrono::milliseconds bound) {
  DropLog& log = own_log();
  if (!log.exit_report_registered) {
    log.exit_report_registered = true;
    before_shmem_exit(report_at_exit, 0);
  }
  ++log.unreported;
  const std::int64_t now = timing::wall_now().tv_sec;
  const bool first_of_run = !log.in_run;
  log.in_run = true;
  // A clock set back does not silence the warnings for good.
  const bool quiet = log.last_warning && now >= *log.last_warning && now - *log.last_warning < kWarningInterval;
  // A drop after a wait that ran out costs the whole bound: such drops cannot flood the log,
  // and each is reported, lest a crash restart's SIGQUIT take its count along.
  const bool after_wait = cause != DropCause::WorkerStopped;
  if (!first_of_run && quiet && !after_wait) return;
  log.last_warning = now;
  // Counted as reported before the report: a cancel acted on inside it must not count it twice.
  report_cause(cause, bound, std::exchange(log.unreported, 0));
}

void note_queued() {
  if (!state.in_run) return;
  DropLog& log = own_log();
  log.in_run = false;
  report_unreported_drops();
}

void report_unreported_drops() {
  DropLog& log = own_log();
  if (log.unreported == 0) return;
  const std::uint64_t count = std::exchange(log.unreported, 0);
  log.last_warning = timing::wall_now().tv_sec;
  report(Level::Warning, Site("norv_audit"),
         "norv_audit: more audit events were dropped ({} in this process since the last warning)", count);
}

}  // namespace norv::audit::events
