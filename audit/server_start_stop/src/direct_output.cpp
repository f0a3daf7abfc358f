#include "direct_output.hpp"

#include "host/hooks.h"
#include "norv/audit/configuration/parameters.hpp"
#include "norv/audit/csv/csv_output.hpp"
#include "norv/audit/events/render.hpp"
#include "norv/audit/rest/direct_send.hpp"
#include "norv/core/error.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "norv/audit/hooks/saved_hook.hpp"

namespace norv::audit::server_start_stop {
namespace {
using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

constexpr bindings::elog::ModulePath kModule = "norv_audit::server_start_stop";

void write_csv_row(const events::Event& event) {
  std::optional<std::string> path = configuration::csv_file();
  if (!path) return;
  auto output = csv_writer::CsvOutput::create(std::move(*path), configuration::csv_file_rotation_mode());
  if (!output) {
    report(Level::Warning, Site(kModule), "norv_audit: can't initialize a CSV output: {}",
           render_with_causes(output.error()));
    return;
  }
  if (auto written = output.value().add_event(event); !written) {
    report(Level::Warning, Site(kModule), "norv_audit: unable to write an event {} to the CSV output: {}",
           events::debug_rendering(event), render_with_causes(written.error()));
    return;
  }
  // The worker may still be appending to the same file. The write-out takes the file's lock
  // and numbers the row after whatever the worker wrote before it, so the two never give one
  // id twice (see the CSV writer's RowFile). The worker holds that lock for one write only, so
  // the wait is short; a holder that is stuck makes it give up after a second, and then the row
  // is not written at all rather than written beside the holder's unfinished rows with an id
  // that may be theirs. That loss is counted, like every lost event.
  if (auto flushed = output.value().flush(); !flushed) {
    report(Level::Warning, Site(kModule), "norv_audit: unable to flush the CSV output: {}",
           render_with_causes(flushed.error()));
    if (const std::size_t lost = output.value().drop_buffered(); lost > 0) {
      report(Level::Warning, Site(kModule), "norv_audit: {} audit event could not be written to the CSV file {} and is lost",
             lost, output.value().path());
    }
  }
}

void send_to_endpoint(const events::Event& event, int mode) {
  std::optional<std::string> url = configuration::web_url();
  if (!url) return;
  auto sent = send_directly(*url, event);
  // On success the saved hook is left to server_stop_hook. On failure control does not come back
  // there, so the hook is called below instead, which keeps it to one call either way.
  if (sent) return;
  // Other modules must still see the stop, although this hook's ERROR ends its own work.
  bindings::host_call([mode] { hooks::call_saved_hook<&ServerStop_hook>(mode); });
  bindings::elog::raise_error(Site(kModule), "norv_audit: unable to initialize REST API sender: {}",
                              render_with_causes(sent.error()));
}

}  // namespace

// The mode is not used for the output; it is passed on only for the saved hook when the send
// fails.
void write_directly(const events::Event& event, int mode) {
  write_csv_row(event);
  send_to_endpoint(event, mode);
}

}  // namespace norv::audit::server_start_stop
