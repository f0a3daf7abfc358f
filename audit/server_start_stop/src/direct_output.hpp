#pragma once

#include "norv/audit/events/model.hpp"

namespace norv::audit::server_start_stop {

// The stop event written at once, without the filter: a row of the CSV file and a send to the
// REST endpoint, whichever of the two is set.
void write_directly(const events::Event& event, int mode);

}  // namespace norv::audit::server_start_stop
