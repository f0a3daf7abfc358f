/*
 * Runs role commands through the in-process session and checks the effective user that the host
 * functions then report. The session is shared by the whole process, so a role set in one test has
 * to be reset or rolled back before the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/session.h"
#include "sql_session.hpp"

namespace hostsim::sql {
namespace {

using testing::run;

// An unknown id gives a null name, which must not reach the std::string constructor.
std::string current_user_name() {
  const char* name = GetUserNameFromId(GetUserId(), true);
  return name != nullptr ? name : "(none)";
}

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_session(); }
};

TEST_F(UsersTest, SetRoleChangesTheEffectiveUserUntilReset) {
  EXPECT_EQ(GetUserId(), 10u);
  EXPECT_EQ(current_user_name(), "postgres");
  ASSERT_FALSE(run("create role analyst"));
  ASSERT_FALSE(run("set role analyst"));
  EXPECT_EQ(current_user_name(), "analyst");
  EXPECT_NE(GetUserId(), 10u);
  ASSERT_FALSE(run("reset role"));
  EXPECT_EQ(current_user_name(), "postgres");
}

TEST_F(UsersTest, RollbackUndoesSetRole) {
  // The role is created before the block, so the rollback undoes only the SET ROLE.
  ASSERT_FALSE(run("create role temporary_role"));
  ASSERT_FALSE(run("begin"));
  ASSERT_FALSE(run("set role temporary_role"));
  ASSERT_FALSE(run("rollback"));
  EXPECT_EQ(current_user_name(), "postgres");
}

TEST_F(UsersTest, UnknownRoleIdIsNullOrAnError) {
  // The second argument chooses between a null result and an ERROR for an unknown id.
  EXPECT_EQ(GetUserNameFromId(123456, true), nullptr);
  const auto error = hostsim::testing::catch_error([] { GetUserNameFromId(123456, false); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "invalid role OID: 123456");
  const auto unknown = run("set role nobody");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->message, "role \"nobody\" does not exist");
}

}  // namespace
}  // namespace hostsim::sql
