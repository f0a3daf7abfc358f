/*
 * Checks that the statement lines of a scenario call the matching hook with the given texts, and
 * that an aborted transaction block stops them. The hooks are lambdas without captures, so they
 * record their calls in one file-wide list that each test compares at its end. run returns an
 * error or nothing, which is why ASSERT_FALSE means that a line succeeded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/hooks.h"
#include "sql_session.hpp"

namespace hostsim::sql {
namespace {

using testing::run;
using Calls = std::vector<std::string>;

Calls calls;

// Only real text gets quotes, so a null pointer (NULL), an empty text ('') and the word itself
// ('NULL') stay distinct in the record.
std::string shown(const char* text) { return text != nullptr ? "'" + std::string(text) + "'" : "NULL"; }

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_session();
    calls.clear();
  }
  // The hooks are global to the process; one left in place would go on recording in later tests.
  void TearDown() override {
    DmlSelect_hook = nullptr;
    DmlTruncate_hook = nullptr;
    IndexCreateUnique_hook = nullptr;
    PolicyDrop_hook = nullptr;
    RoleInvalidPasswordLockout_hook = nullptr;
    IntegrityCatalogFailure_hook = nullptr;
    SessionSet_hook = nullptr;
    SessionReset_hook = nullptr;
    DiscardAll_hook = nullptr;
  }
};

TEST_F(ActionTest, EachActionCallsItsHookWithTheScenariosTexts) {
  DmlSelect_hook = [](const char* q) { calls.push_back("select " + shown(q)); };
  DmlTruncate_hook = [](const char* q) { calls.push_back("truncate " + shown(q)); };
  IndexCreateUnique_hook = [](const char* q) { calls.push_back("unique index " + shown(q)); };
  PolicyDrop_hook = [](const char* q, const char* t) { calls.push_back("drop policy " + shown(q) + " " + shown(t)); };
  RoleInvalidPasswordLockout_hook = [](Oid id, const char* n) {
    calls.push_back("lockout " + std::to_string(id) + " " + shown(n));
  };
  IntegrityCatalogFailure_hook = [](const char* db) { calls.push_back("catalog check " + shown(db)); };
  // Seven lines run but six calls are expected: "query insert" has no hook set here and must still
  // succeed without a record. An unquoted NULL must arrive as a null pointer.
  for (const char* line : {"query select 'SELECT 1'", "query truncate NULL", "index create-unique 'CREATE UNIQUE INDEX i'",
                           "policy drop 'DROP POLICY p ON t' 't'", "lockout invalid-password 42 NULL",
                           "integrity catalog 'postgres'", "query insert 'INSERT'"}) {
    ASSERT_FALSE(run(line)) << line;
  }
  EXPECT_EQ(calls, (Calls{"select 'SELECT 1'", "truncate NULL", "unique index 'CREATE UNIQUE INDEX i'",
                          "drop policy 'DROP POLICY p ON t' 't'", "lockout 42 NULL", "catalog check 'postgres'"}));
  // A query kind the language does not know is an error, unlike a known kind whose hook is unset.
  EXPECT_TRUE(run("query merge 'MERGE'"));
}

TEST_F(ActionTest, SessionChangesCallTheSessionHooksBeforeSwitching) {
  SessionSet_hook = [](const char* role) { calls.push_back("set " + shown(role)); };
  // These two hooks take a pointer argument that must be null; anything else is recorded under
  // another text and fails the comparison.
  SessionReset_hook = [](void* arg) { calls.push_back(arg == nullptr ? "reset" : "reset with argument"); };
  DiscardAll_hook = [](void* arg) { calls.push_back(arg == nullptr ? "discard" : "discard with argument"); };
  ASSERT_FALSE(run("set role postgres"));
  ASSERT_FALSE(run("reset role"));
  ASSERT_FALSE(run("discard all"));
  EXPECT_EQ(calls, (Calls{"set 'postgres'", "reset", "discard"}));
}

TEST_F(ActionTest, StatementsAreRefusedInAnAbortedBlock) {
  DmlSelect_hook = [](const char* q) { calls.push_back(shown(q)); };
  ASSERT_FALSE(run("begin"));
  // The failing utility statement puts the open block into the aborted state. The next query must
  // then be refused with 25P02 before its hook runs, so calls stays empty, while rollback is still
  // accepted.
  ASSERT_TRUE(run("utility 'x' T_GrantStmt error"));
  const auto error = run("query select 'SELECT 1'");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sqlstate, "25P02");
  ASSERT_FALSE(run("rollback"));
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace hostsim::sql
