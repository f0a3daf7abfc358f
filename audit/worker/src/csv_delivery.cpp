#include "norv/audit/worker/csv_delivery.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/config.h"
#include "host/ipc.h"
#include "lazy_rendering.hpp"
#include "norv/audit/configuration/parameters.hpp"
#include "norv/audit/csv/csv_output.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/events/wake_ups.hpp"
#include "norv/audit/filter/is_needed_event.hpp"
#include "norv/audit/rotation/paths.hpp"
#include "norv/audit/rotation/rotation_mode.hpp"
#include "norv/audit/timing/timing.hpp"
#include "norv/core/error.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "rotatable_path.hpp"
#include "stale_file.hpp"

namespace norv::audit::worker {
namespace {
using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;
using csv_writer::CsvOutput;
using rotation::RotationMode;

constexpr bindings::elog::ModulePath kModule = "norv_audit::processing";
// Signals do not shorten this sleep, so an idle worker may notice a stop, a reload or a new event
// up to 250 ms late.
constexpr std::chrono::milliseconds kIdleSleep{250};

class CsvDelivery {
 public:
  explicit CsvDelivery(CsvOutput output) : output_(std::move(output)), expected_path_(output_.path()) {}

  void run() {
    for (;;) {
      if (ConfigReloadPending) reload();
      // An orphan would keep the file and the server's shared memory.
      if (!PostmasterIsAlive()) {
        events::report_events_left_behind();
        break;
      }
      if (std::optional<events::Event> event = events::take_event()) {
        deliver(*event);
        sched_yield();
        continue;
      }
      if (ShutdownRequestPending || !events::extension_active()) break;
      flush();
      events::wait_for_events(kIdleSleep);
      follow_rotation();
    }
    report(Level::Log, Site(kModule), "norv_audit processing: leave");
    leave();
  }

 private:
  void deliver(const events::Event& event) {
    report(Level::Debug5, Site(kModule), "Event received: {}", Rendered{event});
    // The event has already left the queue here, so one that is not needed is dropped for good.
    if (!configuration::is_needed_event(event)) {
      report(Level::Debug5, Site(kModule),
             "Event {} ignored, because this event type '{}' is not setted as needed in config", Rendered{event},
             events::category_key(event.event_kind));
      return;
    }
    if (auto written = output_.add_event(event); !written) {
      report(Level::Warning, Site(kModule), "norv_audit: unable to write an event {} to the CSV output: {}",
             Rendered{event}, render_with_causes(written.error()));
    }
  }

  void flush() {
    if (auto flushed = output_.flush(); !flushed) {
      report(Level::Warning, Site(kModule), "norv_audit: unable to flush a CSV writer: {}",
             render_with_causes(flushed.error()));
    }
  }

  // The last write-out: what it cannot write is lost with the worker, and counted.
  void leave() {
    flush();
    if (const std::size_t lost = output_.drop_buffered(); lost > 0) {
      report(Level::Warning, Site(kModule), "norv_audit: {} audit events could not be written to the CSV file {} and are lost",
             lost, output_.path());
    }
  }

  void reload() {
    // Cleared before the file is read: a signal arriving during the read sets it again and causes
    // another reload. Clearing it afterwards would lose that request.
    ConfigReloadPending = 0;
    bindings::host_call(ProcessConfigFile, PGC_SIGHUP);
    std::optional<std::string> path = configuration::csv_file();
    if (!path) {
      report(Level::Warning, Site(kModule), "norv_audit: CSV output path has disappeared from the configuration file");
      return;
    }
    // A value that cannot be used keeps the current output: one mistyped setting must not
    // end the only consumer of the queue.
    std::string mode_text = configuration::csv_file_rotation_text();
    std::optional<RotationMode> mode = rotation::parse_rotation_mode(mode_text);
    if (!mode) {
      report(Level::Warning, Site(kModule),
             "norv_audit: incorrect value of parameter csv_file_rotation = '{}', keeping the CSV output '{}'",
             mode_text, output_.path());
      return;
    }
    // With rotation off the path is used as it stands. Otherwise "/x/.." is refused, while
    // "/x/audit.csv/" passes because its trailing slash is ignored.
    if (*mode != RotationMode::Off && !names_a_file(*path)) {
      report(Level::Warning, Site(kModule), "norv_audit: CSV output path '{}' has no file name to rotate, keeping '{}'",
             *path, output_.path());
      return;
    }
    // Compared with base_path, the configured name, because path() may be the name generated for
    // the current period.
    bool path_changed = !helpers::same_path_components(*path, output_.base_path);
    bool mode_changed = *mode != output_.rotation_mode;
    if (path_changed) {
      report(Level::Log, Site(kModule), "norv_audit: CSV output path has changed in configuration: '{}' -> '{}'",
             output_.base_path, *path);
    }
    if (mode_changed) {
      report(Level::Log, Site(kModule),
             "norv_audit: CSV output rotation mode has changed in configuration: '{}' -> '{}'",
             rotation::to_text(output_.rotation_mode), rotation::to_text(*mode));
    }
    if (!path_changed && !mode_changed) return;
    // Both settings are stored before the switch is tried. If it fails, the next idle check
    // computes the same name, finds it equal to expected_path_ and tries again without clearing
    // the file.
    output_.base_path = std::move(*path);
    output_.rotation_mode = *mode;
    expected_path_ = rotation::generate_path(output_.rotation_mode, output_.base_path);
    switch_to(expected_path_);
  }

  // While idle: move to the next period's file once the name for now differs from the file.
  void follow_rotation() {
    std::string next = rotation::generate_path(output_.rotation_mode, output_.base_path);
    if (helpers::same_path_components(next, output_.path())) {
      expected_path_ = std::move(next);
      return;
    }
    report(Level::Log, Site(kModule), "norv_audit: CSV output file has rotated: '{}' -> '{}'", output_.path(), next);
    // Only a new period clears the file it moves into. Retrying a switch that failed must not
    // delete rows that a writer may already have put there in this period.
    if (!helpers::same_path_components(next, expected_path_)) {
      // Say the output is A and the name for now becomes B. On the first check expected_path_ is
      // still A, so B is cleared and remembered. If opening B then fails, the next check finds B
      // equal to expected_path_ and goes straight to switch_to.
      clear_next_file(next);
      expected_path_ = next;
    }
    switch_to(std::move(next));
  }

  // Clears the next file only when it is a regular file whose rows come from an earlier turn
  // of the ring: a clock stepped back into a period already written must not delete its rows.
  // Anything else at that name is left alone; the switch then says why it cannot be opened.
  void clear_next_file(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (!holds_an_earlier_cycle(path, output_.rotation_mode, timing::wall_now())) return;
    if (::unlink(path.c_str()) != 0) {
      report(Level::Warning, Site(kModule), "norv_audit: unable to clear next rotated CSV file: {}",
             render_with_causes(IoError::from_errno(errno)));
    }
  }

  void switch_to(std::string path) {
    if (auto switched = output_.reopen_file(std::move(path)); !switched) {
      report(Level::Warning, Site(kModule), "norv_audit: unable to change the CSV output path: {}",
             render_with_causes(switched.error()));
      return;
    }
    report(Level::Log, Site(kModule), "norv_audit: CSV output is changed to '{}'", output_.path());
  }

  // Must stay declared before expected_path_, whose first value is read from it in the
  // constructor.
  CsvOutput output_;
  // The name the output should have had at the last check; a different name is a new period.
  std::string expected_path_;
};

}  // namespace

void run_csv_delivery(std::string csv_path) {
  RotationMode mode = configuration::csv_file_rotation_mode();
  check(events::event_queue() != nullptr, "Must be initialized by this time");
  auto output = CsvOutput::create(std::move(csv_path), mode);
  // At start-up there is no earlier output to keep, so a failure here raises an error where reload
  // would only warn.
  if (!output) {
    bindings::elog::raise_error(Site(kModule), "norv_audit: can't initialize a CSV output: {}",
                                render_with_causes(output.error()));
  }
  report(Level::Log, Site(kModule), "norv_audit background processing started with a CSV output {}",
         output.value().path());
  CsvDelivery(std::move(output).value()).run();
}

}  // namespace norv::audit::worker
