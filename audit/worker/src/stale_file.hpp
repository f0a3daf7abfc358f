#pragma once

#include <ctime>
#include <string>

#include "norv/audit/rotation/rotation_mode.hpp"

namespace norv::audit::worker {

// Whether the file that rotation moves into holds the rows of an earlier turn of the ring of
// names, so that clearing it loses nothing of this turn: its last row was stamped at least one
// whole period (an hour, a day, or 31 days for months) before `now`. A row stamped later,
// because the clock stepped back into a period already written, keeps the file. A file whose
// last row cannot be read from its end is kept too: appending to it loses nothing.
bool holds_an_earlier_cycle(const std::string& path, rotation::RotationMode mode, std::timespec now);

}  // namespace norv::audit::worker
