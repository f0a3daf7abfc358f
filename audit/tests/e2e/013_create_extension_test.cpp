// The extension as a DBA installs it: the library preloaded from the library directory, then
// CREATE EXTENSION norv_audit, which reads the control file and the script from the extension
// directory, declares the filter's four functions against '$libdir/libnorv_audit' and leaves
// them to superusers.
#include <gtest/gtest.h>

#include <string>

#include "audit_scenario.hpp"
#include "norv/audit/filter_testing/python_readers.hpp"

namespace norv::audit::testing {
namespace {

using nlohmann::json;

ScenarioResult run_with_extension_dir(const std::string& commands) {
  hostsim::testing::ScenarioOptions options;
  options.libdir = NORV_AUDIT_MODULE_DIR;
  options.extdir = NORV_AUDIT_EXTENSION_DIR;
  options.conf = csv_conf();
  auto result = hostsim::testing::run_scenario(
      "file norv_audit.toml\nuse_importance = false\n[events]\nrole = true\n[importance]\nend\n"
      "start\nwait-log 'norv_audit background processing started'\n" + commands + "stop fast\n",
      options);
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  return result;
}

TEST(CreateExtension, DeclaresTheFourFunctionsWhichThenChangeAndShowTheFilter) {
  auto result = run_with_extension_dir(
      "session admin\n"
      "admin: select norv_audit_config_show\n"  // not declared yet
      "admin: create extension norv_audit\n"
      "admin: select norv_audit_config_disable 'role'\n"
      "admin: select norv_audit_config_enable 'dml-retrieve'\n"
      "admin: select norv_audit_config_show\n"
      "admin: select norv_audit_config_toggle 'importance'\n"
      "admin: create extension norv_audit\n"
      "admin: create role clerk\n"
      "session clerk user clerk\n"
      "clerk: select norv_audit_config_show\n"
      "close clerk\nclose admin\n");
  EXPECT_EQ(result.logged("function norv_audit_config_show with 0 arguments does not exist").size(), 1u)
      << result.out;
  for (const char* row : {"admin: use events | t\n", "admin: role | f\n", "admin: dml-retrieve | t\n"}) {
    EXPECT_NE(result.out.find(row), std::string::npos) << row << result.out;
  }
  EXPECT_EQ(result.logged("Succesfully disabled audit config option").size(), 1u);
  EXPECT_EQ(result.logged("Succesfully switched audit config mode to IMPORTANCE mode").size(), 1u);
  const auto again = result.logged("extension \"norv_audit\" already exists");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].sqlstate, "42710");
  // The script revoked EXECUTE from PUBLIC.
  EXPECT_EQ(result.logged("permission denied for function norv_audit_config_show").size(), 1u);
  const auto filter = filter_testing::read_with_tomllib(result.data_dir.path() / "norv_audit.toml");
  ASSERT_TRUE(filter);
  EXPECT_EQ((*filter)["use_importance"], true);
  EXPECT_EQ((*filter)["events"], (json{{"role", false}, {"dml-retrieve", true}}));
}

TEST(CreateExtension, AnExtensionThatIsNotInstalledIsNotAvailable) {
  auto result = run_with_extension_dir("session admin\nadmin: create extension norv_audit_other\nclose admin\n");
  const auto refused = result.logged("extension \"norv_audit_other\" is not available");
  ASSERT_EQ(refused.size(), 1u) << result.out;
  EXPECT_EQ(refused[0].hint, "The extension must first be installed on the system where PostgreSQL is running.");
}

}  // namespace
}  // namespace norv::audit::testing
