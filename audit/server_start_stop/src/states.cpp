/*
 * Translates the host's shutdown mode and database state into the texts and event types of the
 * audit log, with a fallback for unlisted numbers.
 */
#include "states.hpp"

namespace norv::audit::server_start_stop {

const char* shutdown_state(std::uint32_t mode) {
  switch (mode) {
    case 0: return "no shutdown";
    case 1: return "smart shutdown";
    case 2: return "fast shutdown";
    case 3: return "immediate shutdown";
    default: return "unexpected shutdown";
  }
}

// Only states 4 and 5 have event types of their own; the rest become Other, told apart by text.
events::RecoveryEvent recovery_event(std::uint32_t state) {
  using namespace events::recovery;
  switch (state) {
    case 0: return Other{"starting up"};
    case 1: return Other{"shutdown"};
    case 2: return Other{"shutdown in recovery"};
    case 3: return Other{"shutting down"};
    case 4: return RecoveryCrash{};
    case 5: return RecoveryArchive{};
    case 6: return Other{"in production"};
    default: return Other{"unrecognized db status code"};
  }
}

}  // namespace norv::audit::server_start_stop
