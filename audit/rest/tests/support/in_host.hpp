#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/settings.hpp"
#include "testing/in_process.hpp"

// Tests that run the REST code in the test process, with hostsim's report path recording.
namespace norv::rest_testing {

inline void init_host(std::string_view min_level = "debug5") {
  hostsim::testing::init_process();
  (void)hostsim::set_setting("log_min_messages", min_level);
  (void)hostsim::testing::take_reports();
}

// Messages reported since the last call, each prefixed by its level number and a blank.
inline std::vector<std::string> reported() {
  std::vector<std::string> lines;
  for (const auto& r : hostsim::testing::take_reports()) lines.push_back(std::to_string(r.level) + " " + r.message);
  return lines;
}

inline bool contains(const std::vector<std::string>& lines, std::string_view text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace norv::rest_testing
