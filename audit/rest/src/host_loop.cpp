#include "norv/audit/rest/rest_delivery.hpp"

#include <utility>

#include "host/config.h"
#include "host/ipc.h"
#include "norv/audit/configuration/parameters.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/events/render.hpp"
#include "norv/audit/filter/is_needed_event.hpp"
#include "norv/audit/rest/idle_wait.hpp"
#include "norv/core/failure.hpp"
#include "norv/host_bindings/host_call.hpp"

namespace norv::audit::processing {

void run_rest_delivery(std::string url) {
  check(events::event_queue() != nullptr, "Must be initialized by this time");
  const LoopHost host{
      // Once the server's parent died the queue counts as empty, and the loop leaves.
      .take_event = [] { return PostmasterIsAlive() ? events::take_event() : std::nullopt; },
      .is_needed_event = [](const events::Event& event) { return configuration::is_needed_event(event); },
      .describe = [](const events::Event& event) { return events::debug_rendering(event); },
      .stop_requested =
          [] {
            if (!PostmasterIsAlive()) {
              // The loop asks at every turn and while a reload waits; the loss is told once.
              static bool told = false;
              if (!std::exchange(told, true)) events::report_events_left_behind();
              return true;
            }
            return ShutdownRequestPending != 0 || !events::extension_active();
          },
      .take_reload_request =
          [] {
            if (ConfigReloadPending == 0) return false;
            ConfigReloadPending = 0;
            return true;
          },
      .reload_configuration = [] { bindings::host_call(ProcessConfigFile, PGC_SIGHUP); },
      .web_url = [] { return configuration::web_url(); },
      .settings = [] { return rest_api_writer::read_endpoint_settings(); },
      .wait_for_events = wait_for_events,
  };
  run_rest_delivery(std::move(url), host);
}

}  // namespace norv::audit::processing
