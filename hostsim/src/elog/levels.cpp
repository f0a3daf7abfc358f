/*
 * Maps levels to names and back through one table, and decides by thresholds whether a report goes
 * to the server log or the client.
 */
#include "elog/levels.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "host/elog.h"

namespace hostsim {
namespace {

constexpr std::array<std::pair<int, const char*>, 13> names{{
    {DEBUG5, "DEBUG5"},
    {DEBUG4, "DEBUG4"},
    {DEBUG3, "DEBUG3"},
    {DEBUG2, "DEBUG2"},
    {DEBUG1, "DEBUG1"},
    {LOG, "LOG"},
    {INFO, "INFO"},
    {NOTICE, "NOTICE"},
    {WARNING, "WARNING"},
    {ERROR, "ERROR"},
    {FATAL, "FATAL"},
    {PANIC, "PANIC"},
    {LOG_SERVER_ONLY, "LOG"},
}};

}  // namespace

const char* level_name(int level) {
  for (const auto& [value, name] : names) {
    if (value == level) return name;
  }
  return "UNKNOWN";
}

std::optional<int> level_from_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [value, known] : names) {
    // The first match wins, so "log" gives LOG rather than LOG_SERVER_ONLY, which stands last
    // under the same text.
    if (upper == known) return value;
  }
  return std::nullopt;
}

bool wanted_in_server_log(int level, int log_min_level) {
  // With threshold ERROR a LOG report is written; with FATAL it is not.
  if (level == LOG || level == LOG_SERVER_ONLY) return log_min_level == LOG || log_min_level <= ERROR;
  // Threshold LOG drops ERROR and lets through FATAL and PANIC.
  if (log_min_level == LOG) return level >= FATAL;
  return level >= log_min_level;
}

bool wanted_by_client(int level, int client_min_level) {
  if (level == LOG_SERVER_ONLY) return false;
  return level >= client_min_level || level == INFO;
}

}  // namespace hostsim
