/*
 * Builds configuration text for a hostsim run, starts the run against the built module's
 * directory, and turns what it left behind into rows and messages for tests to compare. Text from
 * the conf builders goes into run, and the ScenarioResult it returns feeds the readers, which look
 * for the CSV file under its data directory. A Python script parses that file and prints JSON; the
 * rows are then split into logins and other actions by their event_type column.
 */
#include "audit_scenario.hpp"

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

namespace norv::audit::testing {

std::string conf_with(const std::string& extra) {
  return "shared_preload_libraries = 'libnorv_audit'\n" + extra;
}

std::string csv_conf(const std::string& extra) { return conf_with("norv_audit.csv_file = 'audit.csv'\n" + extra); }

std::string csv_conf_after_fixture(const std::string& extra) {
  return std::string("shared_preload_libraries = '") + kFixtureModule + ", libnorv_audit'\n" +
         "norv_audit.csv_file = 'audit.csv'\n" + extra;
}

ScenarioResult run(const std::string& script, const std::string& conf, bool expect_success) {
  hostsim::testing::ScenarioOptions options;
  options.libdir = NORV_AUDIT_MODULE_DIR;
  options.conf = conf;
  ScenarioResult result = hostsim::testing::run_scenario(script, options);
  // A failed run is recorded with its output but does not stop here: the result is still returned,
  // so the caller's later checks run too.
  if (expect_success) {
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  }
  return result;
}

std::vector<Row> read_csv(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return {};
  std::string command = std::string("python3 '") + NORV_AUDIT_READ_CSV + "' '" + file.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  // Output that is not JSON, even an empty one, makes parse throw, so a script that fails without
  // printing does not pass for a file without rows.
  return nlohmann::json::parse(output).get<std::vector<Row>>();
}

std::vector<Row> audit_rows(const ScenarioResult& result, const std::string& name) {
  return read_csv(result.data_dir.path() / name);
}

namespace {

constexpr const char* kLoginType = "authentication control";

std::vector<Row> event_rows(const ScenarioResult& result, const std::string& name, bool logins) {
  std::vector<Row> rows;
  for (Row& row : audit_rows(result, name)) {
    // The size test must come before row[3], the event_type column, is read.
    if (row == kHeader || row.size() < 4 || row[3] == "instance start/stop control") continue;
    // With logins false this keeps the rows whose type differs from kLoginType. Moving them out is
    // fine because audit_rows returned a vector of our own.
    if ((row[3] == kLoginType) == logins) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<Row> action_rows(const ScenarioResult& result, const std::string& name) {
  return event_rows(result, name, false);
}

std::vector<Row> login_rows(const ScenarioResult& result, const std::string& name) {
  return event_rows(result, name, true);
}

std::vector<Row> columns_of(const std::vector<Row>& rows, const std::vector<std::size_t>& columns) {
  std::vector<Row> out;
  for (const Row& row : rows) {
    Row picked;
    // Columns {3, 0} give event_type, then event_id. A row too short for a column throws instead
    // of yielding a blank.
    for (std::size_t column : columns) picked.push_back(row.at(column));
    out.push_back(std::move(picked));
  }
  return out;
}

std::vector<std::string> column_of(const std::vector<Row>& rows, std::size_t column) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row.at(column));
  return out;
}

std::vector<std::string> messages_at(const ScenarioResult& result, const std::string& level) {
  std::vector<std::string> messages;
  for (const auto& line : result.log) {
    if (line.level == level) messages.push_back(line.message);
  }
  return messages;
}

}  // namespace norv::audit::testing
