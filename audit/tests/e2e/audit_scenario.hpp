// End-to-end scenarios of the extension: hostsim loads the built libnorv_audit.so from
// shared_preload_libraries, a script drives sessions, and the files the worker wrote are read
// back by Python's csv module.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hostsim/testing/scenario.hpp"

namespace norv::audit::testing {

using Row = std::vector<std::string>;
using hostsim::testing::ScenarioResult;

inline const Row kHeader = {"event_id", "timestamp", "event_name", "event_type", "user_name",
                            "db_name",  "table_name", "query_text", "importance"};

// postgresql.conf with the extension preloaded and these extra lines.
std::string conf_with(const std::string& extra = "");
// postgresql.conf of the CSV output into audit.csv of the data directory.
std::string csv_conf(const std::string& extra = "");

// The CSV output with hostsim's fixture module preloaded before the extension, so that its
// hooks are the previous ones the extension must call.
std::string csv_conf_after_fixture(const std::string& extra = "");

// Runs the script; the run must succeed unless the test says otherwise.
ScenarioResult run(const std::string& script, const std::string& conf, bool expect_success = true);

// Every record of a CSV file, read by Python's csv module; empty when the file is missing.
std::vector<Row> read_csv(const std::filesystem::path& file);
// The records of audit.csv in the run's data directory.
std::vector<Row> audit_rows(const ScenarioResult& result, const std::string& name = "audit.csv");

// The event rows of a CSV file without the header, the server's own start and stop rows and
// the sessions' logins, which every scenario has.
std::vector<Row> action_rows(const ScenarioResult& result, const std::string& name = "audit.csv");
// Only the login rows.
std::vector<Row> login_rows(const ScenarioResult& result, const std::string& name = "audit.csv");

// Columns by number: these columns of each row, in the order given, and one column of each row.
std::vector<Row> columns_of(const std::vector<Row>& rows, const std::vector<std::size_t>& columns);
std::vector<std::string> column_of(const std::vector<Row>& rows, std::size_t column);

// The messages of the log lines at a level, oldest first.
std::vector<std::string> messages_at(const ScenarioResult& result, const std::string& level);

}  // namespace norv::audit::testing

namespace norv::audit::testing {

// hostsim's fixture module, whose hooks log every call with its exact arguments: preloaded
// before the extension, it is the previous hook the extension must call.
inline constexpr const char* kFixtureModule = HOSTSIM_FIXTURE_MODULE;

// Sets an environment variable for the scenarios of one test; the server inherits it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

}  // namespace norv::audit::testing
