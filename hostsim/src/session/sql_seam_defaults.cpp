// What the session loop calls on the SQL side, for a build without it: weak, so that the SQL
// side's own definitions replace them.
#include "sql/session_seam.hpp"

namespace hostsim::sql {

__attribute__((weak)) void login(const char*, const char*) {}
__attribute__((weak)) void command_begin() {}
__attribute__((weak)) void command_end() {}
__attribute__((weak)) void command_failed() {}

}  // namespace hostsim::sql
