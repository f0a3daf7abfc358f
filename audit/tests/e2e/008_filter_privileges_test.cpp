// Who may change the audit filter: the functions' script leaves them to superusers and to the
// roles a superuser grants EXECUTE; anyone else is refused before the filter is touched.
#include <gtest/gtest.h>

#include <string>

#include "audit_scenario.hpp"
#include "norv/audit/filter_testing/python_readers.hpp"

namespace norv::audit::testing {
namespace {

using nlohmann::json;

// Events mode with one switch off and the other on, so that both a wrong enable and a wrong
// disable would show.
const std::string kFilter = "use_importance = false\n[events]\ndml-retrieve = false\ndml-modify = true\n[importance]\n";

// The server with the filter file, session admin (postgres) with the functions installed and
// the roles made, then the commands.
ScenarioResult run_with_roles(const std::string& commands) {
  // The functions are installed by postgres, which makes it their owner; clerk and auditor are
  // ordinary roles. Session admin is left open for the commands, which must close it themselves,
  // while the final stop is added here.
  return run("file norv_audit.toml\n" + kFilter + "end\nstart\nwait-log 'norv_audit background processing started'\n"
             "session admin\nadmin: script '" NORV_AUDIT_FUNCTIONS_SQL "' libnorv_audit\n"
             "admin: create role clerk\nadmin: create role auditor\nadmin: create role dba superuser\n" +
                 commands + "stop fast\n",
             csv_conf());
}

// The parsed form of kFilter with the two switches given. The importance table is empty but
// present, so it has to be an empty object; a null would not compare equal.
json filter_record(bool dml_retrieve, bool dml_modify) {
  return json{{"use_importance", false},
              {"events", {{"dml-retrieve", dml_retrieve}, {"dml-modify", dml_modify}}},
              {"importance", json::object()}};
}

json filter_file(const ScenarioResult& result) {
  // A file that cannot be read gives a null value, which equals no filter_record, so the
  // comparison fails instead of passing by accident.
  return filter_testing::read_with_tomllib(result.data_dir.path() / "norv_audit.toml").value_or(json());
}

std::vector<std::string> query_texts(const ScenarioResult& result) {
  std::vector<std::string> texts;
  for (const Row& row : action_rows(result)) texts.push_back(row[7]);
  return texts;
}

// The clerk tries all four functions, then tries to replace and to drop one, and calls enable
// again. That last refusal shows the function is still there with its rights unchanged, and is why
// enable is counted twice below.
TEST(FilterPrivileges, ARoleWithoutTheGrantIsRefusedAndTheFilterStaysAsItWas) {
  auto result = run_with_roles(
      "session clerk user clerk\n"
      "clerk: select norv_audit_config_enable 'dml-retrieve'\n"
      "clerk: select norv_audit_config_disable 'dml-modify'\n"
      "clerk: select norv_audit_config_toggle 'importance'\n"
      "clerk: select norv_audit_config_show\n"
      // Nor can the role become the functions' owner by installing or dropping them.
      "clerk: script '" NORV_AUDIT_FUNCTIONS_SQL "' libnorv_audit\n"
      "clerk: drop function norv_audit_config_enable\n"
      "clerk: select norv_audit_config_enable 'dml-retrieve'\n"
      "clerk: fire DmlSelect_hook 'select still dropped'\n"
      "clerk: fire DmlInsert_hook 'insert still kept'\n"
      "admin: select norv_audit_config_show\n"
      "close clerk\nclose admin\n");
  const std::pair<const char*, std::size_t> refusals[] = {
      {"norv_audit_config_enable", 2}, {"norv_audit_config_disable", 1},
      {"norv_audit_config_toggle", 1}, {"norv_audit_config_show", 1}};
  for (const auto& [function, count] : refusals) {
    const auto refused = result.logged(std::string("permission denied for function ") + function);
    // The first entry is read below, so the count is asserted. 42501 is the SQLSTATE for
    // insufficient privilege.
    ASSERT_EQ(refused.size(), count) << function;
    EXPECT_EQ(refused[0].level, "ERROR");
    EXPECT_EQ(refused[0].sqlstate, "42501");
  }
  // One refusal is from running the script again and the other from the drop.
  EXPECT_EQ(result.logged("must be owner of function norv_audit_config_enable").size(), 2u);
  // The spelling has to match the server's message, as in the counts of the next test; with any
  // other spelling this check would pass whatever happened.
  EXPECT_TRUE(result.logged("Succesfully").empty());
  EXPECT_EQ(filter_file(result), filter_record(false, true));
  // The shared filter too: the superuser still sees events mode with the old switches, and the
  // worker still decides by them.
  EXPECT_NE(result.out.find("admin: use events | t\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("admin: dml-retrieve | f\n"), std::string::npos);
  EXPECT_NE(result.out.find("admin: dml-modify | t\n"), std::string::npos);
  // Both events are fired after the refused calls. Had enable taken effect the select would be
  // here, and had disable taken effect the insert would be missing.
  EXPECT_EQ(query_texts(result), (std::vector<std::string>{"insert still kept"}));
}

// The auditor may call enable through the grant, and the dba may call disable with no grant
// because it is a superuser. Each fires its event after its change, so the rows show that the
// worker already decides by the new switch.
TEST(FilterPrivileges, AGrantedRoleAndSuperusersMayChangeTheFilter) {
  auto result = run_with_roles(
      "admin: grant execute on function norv_audit_config_enable(text) to auditor\n"
      "session auditor user auditor\n"
      "auditor: select norv_audit_config_enable 'dml-retrieve'\n"
      "auditor: fire DmlSelect_hook 'select now kept'\n"
      // The grant is for one function only.
      "auditor: select norv_audit_config_disable 'dml-modify'\n"
      "session dba user dba\n"
      "dba: select norv_audit_config_disable 'dml-modify'\n"
      "dba: fire DmlInsert_hook 'insert now dropped'\n"
      "close auditor\nclose dba\nclose admin\n");
  EXPECT_NE(result.out.find("auditor: ERROR:  permission denied for function norv_audit_config_disable\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.logged("Succesfully enabled audit config option").size(), 1u);
  EXPECT_EQ(result.logged("Succesfully disabled audit config option").size(), 1u);
  // Both switches are now the reverse of kFilter.
  EXPECT_EQ(filter_file(result), filter_record(true, false));
  // The select was dropped by the original filter and the insert was kept by it, so this single
  // row needs both changes.
  EXPECT_EQ(query_texts(result), (std::vector<std::string>{"select now kept"}));
}

// Two functions are granted and one of them is revoked before the restart. The show call that
// succeeds afterwards proves that grants outlive the restart, so the refused toggle is due to the
// revoke and not to lost grants.
TEST(FilterPrivileges, AGrantTheSuperuserRevokesIsGoneAndKeptSoAcrossARestart) {
  auto result = run_with_roles(
      "admin: grant execute on function norv_audit_config_show() to auditor\n"
      "admin: grant execute on function norv_audit_config_toggle(text) to auditor\n"
      "admin: revoke execute on function norv_audit_config_toggle(text) from auditor\n"
      "close admin\nstop fast\nstart\nwait-log 'norv_audit background processing started'\n"
      "session auditor user auditor\n"
      "auditor: select norv_audit_config_toggle 'importance'\n"
      "auditor: select norv_audit_config_show\n"
      "close auditor\n");
  EXPECT_NE(result.out.find("auditor: ERROR:  permission denied for function norv_audit_config_toggle\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("auditor: use events | t\n"), std::string::npos);
  // A toggle that got through would have changed use_importance, which must still be false.
  EXPECT_EQ(filter_file(result), filter_record(false, true));
}

}  // namespace
}  // namespace norv::audit::testing
