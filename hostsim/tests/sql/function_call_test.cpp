// Calls of the fixture module's functions, loaded into this process as the server would.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/hooks.h"
#include "sql/funcapi.hpp"
#include "sql_session.hpp"

namespace hostsim::sql {
namespace {

using testing::client_lines;
using testing::run;
using Lines = std::vector<std::string>;

class FunctionCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_session();
    // The fixture's functions are installed once per process and shared by the tests that follow.
    // The flag is set only after the script succeeded, so a failed installation is tried again by
    // the next test. run returns an empty optional on success, hence ASSERT_FALSE.
    static bool installed = false;
    if (!installed) {
      ASSERT_FALSE(run("script '" SQL_FIXTURE_SCRIPT "' '" SQL_FIXTURE_MODULE "'"));
      installed = true;
    }
    // client_lines hands over what was printed since its last call, so this discards the output of
    // the setup and each test starts with an empty list.
    client_lines();
  }
};

TEST_F(FunctionCallTest, StrictFunctionIsNotCalledWithNullAndANonStrictOneIs) {
  // For the strict function the host answers NULL by itself; the non-strict one is entered and
  // reports the NULL it was given.
  ASSERT_FALSE(run("select fixture_describe_strict NULL"));
  EXPECT_EQ(client_lines(), (Lines{"NULL", "(1 row)"}));
  ASSERT_FALSE(run("select fixture_describe NULL"));
  EXPECT_EQ(client_lines(), (Lines{"called with NULL", "(1 row)"}));
}

TEST_F(FunctionCallTest, TextArrivesInEachHeaderFormAndDetoastsAsTheHostDoes) {
  ASSERT_FALSE(run("select fixture_describe 'abc'"));
  ASSERT_FALSE(run("select fixture_describe short 'abc'"));
  ASSERT_FALSE(run("select fixture_describe compressed 'abc'"));
  ASSERT_FALSE(run("select fixture_describe ''"));
  // The doubled backslash leaves \xff for the command parser, which turns it into one byte. The
  // reported length is therefore 3 (a, the byte, b), and the output escapes the byte again.
  ASSERT_FALSE(run("select fixture_describe 'a\\xffb'"));
  EXPECT_EQ(client_lines(), (Lines{"plain same plain 3 'abc'", "(1 row)", "short copy plain 3 'abc'", "(1 row)",
                                   "compressed copy compressed 3 'abc'", "(1 row)", "plain same plain 0 ''",
                                   "(1 row)", "plain same plain 3 'a\\xffb'", "(1 row)"}));
}

TEST_F(FunctionCallTest, SetReturningFunctionRunsOneCallPerRowAndReleasesItsContext) {
  ASSERT_FALSE(run("select fixture_series 3"));
  EXPECT_EQ(client_lines(), (Lines{"1 | row 1", "2 | row 2", "3 | row 3", "(3 rows)"}));
  EXPECT_EQ(live_multi_call_contexts(), 0);
  ASSERT_FALSE(run("select fixture_series_out 1"));
  EXPECT_EQ(client_lines(), (Lines{"1 | row 1", "(1 row)"}));
  // Zero rows must still end with a count line, and must not be mistaken for a NULL result, which
  // would print NULL and (1 row).
  ASSERT_FALSE(run("select fixture_series 0"));
  EXPECT_EQ(client_lines(), (Lines{"(0 rows)"}));
  // A strict set-returning function with a NULL argument is the empty set.
  ASSERT_FALSE(run("select fixture_series NULL"));
  EXPECT_EQ(client_lines(), (Lines{"(0 rows)"}));
}

// A negative argument makes fixture_series fail after that many rows: -2 yields rows 1 and 2 and
// then the ERROR. Rows already sent stay in the output, but no count line follows. The function
// never reaches its own end call, so the host has to release the multi-call context.
TEST_F(FunctionCallTest, SetThatFailsMidwayLosesItsContextWithTheCommand) {
  const auto error = run("select fixture_series -2");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "fixture_series: stopped after 2 rows");
  EXPECT_EQ(client_lines(), (Lines{"1 | row 1", "2 | row 2"}));
  EXPECT_EQ(live_multi_call_contexts(), 0);
  ASSERT_FALSE(run("select fixture_series 1"));  // the next set starts afresh
  EXPECT_EQ(client_lines(), (Lines{"1 | row 1", "(1 row)"}));
}

TEST_F(FunctionCallTest, DeclaredResultDecidesTheKindGetCallResultTypeReports) {
  ASSERT_FALSE(run("select fixture_result_kind"));
  ASSERT_FALSE(run("select fixture_result_kind_row"));
  EXPECT_EQ(client_lines(), (Lines{"scalar type 25 natts -1", "(1 row)", "composite type 2249 natts 2 | t", "(1 row)"}));
  // fixture_series builds rows, but this declaration promises text, so the call is refused before
  // a row is printed.
  const auto error = run("select fixture_series_of_text 2");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "function returning record called in context that cannot accept type record");
}

TEST_F(FunctionCallTest, SecurityDefinerCallRunsAsTheOwner) {
  const std::string script = testing::scratch_file("owned_definer.sql");
  std::ofstream(script) << "CREATE FUNCTION owned_definer() RETURNS text AS 'MODULE_PATHNAME', 'fixture_current_user' "
                           "LANGUAGE C SECURITY DEFINER;";
  ASSERT_FALSE(run("create role fixture_owner"));
  ASSERT_FALSE(run("set role fixture_owner"));
  ASSERT_FALSE(run("script '" + script + "' '" SQL_FIXTURE_MODULE "'"));  // owned by fixture_owner
  ASSERT_FALSE(run("reset role"));
  client_lines();
  ASSERT_FALSE(run("select fixture_current_user"));
  ASSERT_FALSE(run("select owned_definer"));
  EXPECT_EQ(client_lines(), (Lines{"postgres", "(1 row)", "fixture_owner", "(1 row)"}));
}

TEST_F(FunctionCallTest, ArgumentsAreCheckedAgainstTheDeclaration) {
  auto error = run("select fixture_series 'many'");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "invalid input syntax for type integer: \"many\"");
  // The function is looked up by name and number of arguments, so one argument too many is
  // reported as a function that does not exist, not as a bad call.
  error = run("select fixture_series 1 2");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "function fixture_series with 2 arguments does not exist");
}

// At namespace scope because the hooks below are lambdas without captures and can reach only
// objects of static lifetime.
std::vector<std::string> function_events;

TEST_F(FunctionCallTest, FunctionsAreAnnouncedWhenDeclaredCalledAndDropped) {
  object_access_hook = [](ObjectAccessType access, Oid class_id, Oid, int, void* arg) {
    function_events.push_back("access " + std::to_string(access) + " class " + std::to_string(class_id) +
                              (arg == nullptr ? " without extra" : ""));
  };
  FunctionCreate_hook = [](const char* q) { function_events.push_back(std::string("create ") + (q ? "source" : "NULL")); };
  FunctionDrop_hook = [](const char* q) { function_events.push_back(std::string("drop ") + q); };
  const std::string script = testing::scratch_file("announced.sql");
  std::FILE* file = std::fopen(script.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("CREATE FUNCTION announced() RETURNS text AS 'MODULE_PATHNAME', 'fixture_current_user' LANGUAGE C;\n", file);
  std::fclose(file);
  ASSERT_FALSE(run("script '" + script + "' '" SQL_FIXTURE_MODULE "'"));
  ASSERT_FALSE(run("select announced"));
  ASSERT_FALSE(run("drop function announced"));
  object_access_hook = nullptr;
  FunctionCreate_hook = nullptr;
  FunctionDrop_hook = nullptr;
  // Creation and drop pass their records; execution passes none.
  EXPECT_EQ(function_events, (Lines{"access 0 class 1255", "create source", "access 4 class 1255 without extra",
                                    "access 1 class 1255", "drop drop function announced"}));
  EXPECT_TRUE(run("select announced"));
}

TEST_F(FunctionCallTest, SymbolWithoutAVersionOneInfoRecordIsRefused) {
  struct Case {
    const char* symbol;
    const char* message;
  };
  for (const Case& c : {Case{"fixture_no_info", "could not find function information for function \"fixture_no_info\""},
                        Case{"fixture_bad_version",
                             "unrecognized API version 2 reported by info function \"pg_finfo_fixture_bad_version\""}}) {
    const std::string script = testing::scratch_file(std::string(c.symbol) + ".sql");
    std::FILE* file = std::fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "CREATE FUNCTION %s() RETURNS void AS 'MODULE_PATHNAME', '%s' LANGUAGE C;\n", c.symbol, c.symbol);
    std::fclose(file);
    const auto error = run("script '" + script + "' '" SQL_FIXTURE_MODULE "'");
    ASSERT_TRUE(error) << c.symbol;
    EXPECT_EQ(error->message, c.message);
    EXPECT_TRUE(run(std::string("select ") + c.symbol));  // the failed declaration left nothing
  }
}

}  // namespace
}  // namespace hostsim::sql
