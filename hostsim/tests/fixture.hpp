// Running scenarios with the fixture module preloaded.
#pragma once

#include <string>
#include <string_view>

#include "hostsim/testing/scenario.hpp"

namespace hostsim::testing {

// Worker restart intervals last 20 ms a second, so that restarts are quick to see.
inline ScenarioOptions fixture_options(std::string_view extra_conf = "", bool preload = true) {
  ScenarioOptions options;
  options.libdir = FIXTURE_DIR;
  options.restart_unit_ms = 20;
  if (preload) options.conf = "shared_preload_libraries = 'libhostsim_fixture'\n";
  options.conf += extra_conf;
  return options;
}

inline ScenarioResult run_with_fixture(std::string_view script, std::string_view extra_conf = "",
                                       bool preload = true) {
  return run_scenario(script, fixture_options(extra_conf, preload));
}

// The messages of the log, one per line, for failure output.
inline std::string log_messages(const ScenarioResult& result) {
  std::string text;
  for (const LogLine& line : result.log) text += line.kind + " " + line.level + ": " + line.message + "\n";
  return text;
}

}  // namespace hostsim::testing
