// Logins accepted and refused become authentication rows with what the client asked for and
// where it came from; the previous hook still gets the host's own record.
#include <gtest/gtest.h>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

// event_name, event_type, user_name, db_name, table_name, query_text, importance.
std::vector<Row> columns(const std::vector<Row>& rows) { return columns_of(rows, {2, 3, 4, 5, 6, 7, 8}); }

TEST(Connection, AcceptedAndRefusedLoginsGiveOneRowEach) {
  auto result = run("start\n"
                    "session A user postgres db postgres host 10.0.0.5 port 5432\n"
                    "session B user alice db sales host client.example port 61000 status 1\n"
                    "session C user postgres host NULL port NULL\n"
                    "session D user 'bad\\xffrole' db NULL host h port 1 status -2\n"
                    "session E user NULL db NULL status 1\n"
                    "close A\nclose C\nstop fast\n",
                    csv_conf_after_fixture());
  const std::vector<Row> expected = {
      {"connection created:10.0.0.5:5432", "authentication control", "postgres", "postgres", "", "", "medium"},
      {"connection refused:client.example:61000", "authentication control", "alice", "sales", "", "", "medium"},
      {"connection created::", "authentication control", "postgres", "postgres", "", "", "medium"},
      {"connection refused:h:1", "authentication control", "bad\xef\xbf\xbdrole", "", "", "", "medium"},
      // Before login there is no current user to fall back on.
      {"connection refused:[local]:", "authentication control", "", "", "", "", "medium"},
  };
  EXPECT_EQ(columns(login_rows(result)), expected) << result.read_file("audit.csv");

  for (const char* call : {"user='postgres', db='postgres', host='10.0.0.5', port='5432', status=0",
                           "user='alice', db='sales', host='client.example', port='61000', status=1",
                           "user='postgres', db='postgres', host=NULL, port=NULL, status=0",
                           "user='bad\\xffrole', db=NULL, host='h', port='1', status=-2"}) {
    EXPECT_EQ(result.logged(std::string("fixture: ClientAuthentication_hook(") + call + ")").size(), 1u) << call;
  }
}

TEST(Connection, AnEmptyRequestedRoleFallsBackToTheCurrentUser) {
  auto result = run("start\nsession A user postgres\n"
                    "A: fire ClientAuthentication_hook '' 'db1' '192.0.2.1' '7' 0\n"
                    "close A\nstop fast\n",
                    csv_conf());
  auto rows = columns(login_rows(result));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1],
            (Row{"connection created:192.0.2.1:7", "authentication control", "postgres", "db1", "", "", "medium"}));
}

// A host that passes no connection record broke its contract: the call fails as an internal
// failure, records nothing, does not reach the previous hook, and the session goes on.
TEST(Connection, ACallWithoutAConnectionRecordFailsWithoutACrash) {
  auto result = run("start\nsession A user postgres\n"
                    "A: fire ClientAuthentication_hook NULL 0\n"
                    "A: fire DmlSelect_hook 'still here'\n"
                    "close A\nstop fast\n",
                    csv_conf_after_fixture());
  auto errors = result.logged("panic: Must be non-null");
  ASSERT_EQ(errors.size(), 1u) << result.err;
  EXPECT_EQ(errors[0].sqlstate, "38000");
  EXPECT_TRUE(result.logged("fixture: ClientAuthentication_hook(NULL").empty());
  EXPECT_TRUE(result.logged("server closed the connection").empty());
  auto logins = login_rows(result);
  ASSERT_EQ(logins.size(), 1u) << result.read_file("audit.csv");
  EXPECT_EQ(logins[0][2], "connection created:[local]:");
  auto rows = action_rows(result);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][7], "still here");
}

}  // namespace
}  // namespace norv::audit::testing
