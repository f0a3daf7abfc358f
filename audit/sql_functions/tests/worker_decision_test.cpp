// A change of the filter reaches the worker's next decision, with no restart: the extension's
// own module, CSV output, events read back by Python's csv module.
#include <gtest/gtest.h>

#include "hostsim/testing/scenario.hpp"
#include "norv/audit/filter_testing/python_readers.hpp"

namespace {

bool has_row_with(const nlohmann::json& rows, const std::string& text) {
  for (const auto& row : rows) {
    for (const auto& field : row) {
      if (field.get<std::string>().find(text) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(FilterChange, TheWorkersNextDecisionUsesTheEnabledSwitch) {
  // The worker decides when it takes an event: each marker waited for shows that the
  // events before it have been decided.
  const std::string script =
      "file norv_audit.toml\nuse_importance = false\n[events]\ndml-retrieve = true\n[importance]\nend\n"
      "start\n"
      "wait-log 'norv_audit background processing started'\n"
      "session a\n"
      "a: script '" FUNCTIONS_SQL "' libnorv_audit\n"
      "a: lockout role 4294967295 'locked-before'\n"
      "a: query select 'SELECT marker_one'\n"
      "wait-file audit.csv 'marker_one'\n"
      "a: select norv_audit_config_enable 'role'\n"
      "a: lockout role 4294967295 'locked-after'\n"
      "a: query select 'SELECT marker_two'\n"
      "wait-file audit.csv 'marker_two'\n"
      "close a\n"
      "stop fast\n";
  hostsim::testing::ScenarioOptions options;
  options.libdir = MODULE_DIR;
  options.conf = "shared_preload_libraries = 'libnorv_audit'\nnorv_audit.csv_file = 'audit.csv'\n";
  const auto result = hostsim::testing::run_scenario(script, options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto rows = norv::audit::filter_testing::read_csv_rows(result.data_dir.path() / "audit.csv");
  ASSERT_TRUE(rows);
  EXPECT_FALSE(has_row_with(*rows, "locked-before"));
  EXPECT_TRUE(has_row_with(*rows, "locked-after"));
  EXPECT_TRUE(has_row_with(*rows, "marker_one"));
}

}  // namespace
