#pragma once

#include <cstdint>

#include "norv/audit/events/model.hpp"

namespace norv::audit::server_start_stop {

// The host's shutdown mode and database state, compared as unsigned numbers.
const char* shutdown_state(std::uint32_t mode);
events::RecoveryEvent recovery_event(std::uint32_t state);

}  // namespace norv::audit::server_start_stop
