// No password reaches the trail through any hook's query text: not the CSV file, not a JSON
// document POSTed to an endpoint, not the server log at DEBUG5, where every event is traced,
// nor a warning that shows an event it could not deliver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "audit_scenario.hpp"
#include "support/peers.hpp"

namespace norv::audit::testing {
namespace {

using rest_testing::Receiver;

// Every secret below holds this marker, in some case.
constexpr std::string_view kSecret = "s3cret";

bool holds_a_secret(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(kSecret) != std::string::npos;
}

// A scenario argument holding the text as it is.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

struct SecretCase {
  std::string command;   // the session command, its text last
  std::string text;      // the text the host passes
  std::string recorded;  // the query text of the event
  std::string extra;     // what follows the text (the policy's table, the utility tags)
};

// The host passes a multi-statement query whole to each hook, so a statement next to another
// one's password carries it; an option or string spelled with Unicode escapes hides the word.
const std::vector<SecretCase> kCases = {
    {"query select", "ALTER ROLE x PASSWORD 'S3cret-1'; SELECT 1", "ALTER ROLE x PASSWORD <REDACTED>", ""},
    {"function create", "CREATE ROLE z PASSWORD 'S3cret-2'; CREATE FUNCTION f() RETURNS int AS 'SELECT 1'",
     "CREATE ROLE z PASSWORD <REDACTED>", ""},
    {"utility", R"(CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', U&"pass\0077ord" 'S3cret-3'))",
     "create user mapping for u server s options (user 'u', password <REDACTED>", "T_CreateUserMappingStmt"},
    // Naming a password column is cut too: the price of never logging one.
    {"query insert", "INSERT INTO accounts (login, PassWord) VALUES ('bob', 'S3CRET-4')",
     "INSERT INTO accounts (login, PassWord <REDACTED>", ""},
    {"query update", "UPDATE t SET x = 1; alter user bob with encrypted password 's3cret-5'",
     "UPDATE t SET x = 1; alter user bob with encrypted password <REDACTED>", ""},
    {"query delete", R"(DELETE FROM creds WHERE u&"pass\0077ord" = 'S3cret-6')",
     "DELETE FROM creds WHERE password <REDACTED>", ""},
    {"function alter", "ALTER FUNCTION f() SET app.PASSWORD = 'S3cret-7'", "ALTER FUNCTION f() SET app.PASSWORD <REDACTED>",
     ""},
    {"aggregate create", "CREATE AGGREGATE a (sfunc = f, stype = int); CREATE ROLE w PaSsWoRd 'S3cret-8'",
     "CREATE AGGREGATE a (sfunc = f, stype = int); CREATE ROLE w PaSsWoRd <REDACTED>", ""},
    {"index create", "CREATE INDEX i ON t (Passwd); ALTER ROLE v PASSWORD 'S3cret-9'",
     "CREATE INDEX i ON t (Passwd); ALTER ROLE v PASSWORD <REDACTED>", ""},
    {"policy create", "CREATE POLICY p ON users USING (password = 'S3cret-10')",
     "CREATE POLICY p ON users USING (password <REDACTED>", "'users'"},
    {"policy alter", R"(ALTER POLICY p ON users USING (token = U&'S3cret-11\0021'))",
     "ALTER POLICY p ON users USING (token = password <REDACTED>", "'users'"},
    {"utility", "CrEaTe RoLe admin LOGIN pAsSwOrD 'S3cret-12'", "create role admin login password <REDACTED>",
     "T_CreateRoleStmt"},
    {"utility", R"(ALTER USER MAPPING FOR u SERVER s OPTIONS (SET U&"PASS\0077ORD" 'S3cret-13'))",
     "alter user mapping for u server s options (set password <REDACTED>", "T_AlterUserMappingStmt"},
    {"utility", "GRANT r TO u; ALTER ROLE u PASSWORD 'S3cret-14'", "grant r to u; alter role u password <REDACTED>",
     "T_GrantRoleStmt"},
    {"utility", "SET app.token = U&'S3cret-15\\0021'", "set app.token = password <REDACTED>", "T_VariableSetStmt"},
    // Without a secret the text is kept, in its own case.
    {"query select", "SELECT Name FROM Users", "SELECT Name FROM Users", ""},
};

std::string script_of_cases(const std::string& after_start = "") {
  std::string script = "start\n" + after_start + "session A\n";
  for (const SecretCase& c : kCases) {
    script += "A: " + c.command + " " + quoted(c.text) + (c.extra.empty() ? "" : " " + c.extra) + "\n";
  }
  return script + "close A\nstop fast\n";
}

std::vector<std::string> recorded_texts() {
  std::vector<std::string> texts;
  for (const SecretCase& c : kCases) texts.push_back(c.recorded);
  return texts;
}

const std::string kDebug5 = "log_min_messages = debug5\n";

void expect_a_clean_log(const ScenarioResult& result) {
  EXPECT_FALSE(result.logged("Event received").empty());  // every event was traced, without its secret
  EXPECT_FALSE(holds_a_secret(result.read_file("log/server.jsonl")));
  EXPECT_FALSE(holds_a_secret(result.err));
}

TEST(Secrets, NoneReachesTheCsvFileOrTheLog) {
  auto result = run(script_of_cases(), csv_conf(kDebug5));
  auto rows = action_rows(result);
  EXPECT_EQ(column_of(rows, 7), recorded_texts()) << result.read_file("audit.csv");
  for (const Row& row : audit_rows(result)) {
    for (const std::string& cell : row) EXPECT_FALSE(holds_a_secret(cell)) << cell;
  }
  EXPECT_FALSE(holds_a_secret(result.read_file("audit.csv")));
  expect_a_clean_log(result);
}

TEST(Secrets, NoneReachesAJsonDocumentOrTheLog) {
  Receiver receiver;
  auto result = run(script_of_cases("wait-log 'norv_audit background processing started with a REST endpoint'\n"),
                    conf_with("norv_audit.rest_url = '" + receiver.url() + "'\n" + kDebug5));
  std::multiset<std::string> texts;
  for (const auto& record : receiver.records()) {
    EXPECT_FALSE(holds_a_secret(record.dump())) << record.dump();
    if (record["doc"]["name"] == "ServerStop") continue;  // its shutdown state is sent as its text
    for (const auto& param : record["doc"]["params"]) {
      if (std::string(param["Name"]).ends_with("query_text")) texts.insert(std::string(param["value"]));
    }
  }
  const std::vector<std::string> expected = recorded_texts();
  EXPECT_EQ(texts, std::multiset<std::string>(expected.begin(), expected.end()));  // sends arrive in any order
  expect_a_clean_log(result);
}

TEST(Secrets, NoneReachesAWarningThatShowsAnUndeliveredEvent) {
  const std::string url = "http://127.0.0.1:" + std::to_string(rest_testing::refused_port()) + "/";
  auto result = run(script_of_cases(),
                    conf_with("norv_audit.rest_url = '" + url + "'\nnorv_audit.rest_max_attempts = '1'\n" + kDebug5));
  auto warnings = result.logged("norv_audit: unable to send an event Event {");
  std::size_t redacted = 0;
  for (const auto& warning : warnings) redacted += warning.message.find("<REDACTED>") != std::string::npos;
  EXPECT_EQ(redacted, kCases.size() - 1);
  expect_a_clean_log(result);
}

}  // namespace
}  // namespace norv::audit::testing
