// Relations opened and catalog scans begun by the current command, which the command's end
// checks and an ERROR forgets.
#pragma once

namespace hostsim::sql {

// At a command's normal end: warns about every relation still open (as the host does at
// commit), then closes everything.
void close_command_relations();
// After an ERROR: closes everything silently.
void forget_command_relations();

}  // namespace hostsim::sql
