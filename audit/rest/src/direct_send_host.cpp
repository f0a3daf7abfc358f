/*
 * Supplies the debug rendering as the event description for the three-argument send_directly,
 * which does the work and returns its result.
 */
#include "norv/audit/events/render.hpp"
#include "norv/audit/rest/direct_send.hpp"

namespace norv::audit::server_start_stop {

Result<void, rest_api_writer::Error> send_directly(std::string_view url, events::Event event) {
  return send_directly(url, std::move(event), [](const events::Event& e) { return events::debug_rendering(e); });
}

}  // namespace norv::audit::server_start_stop
