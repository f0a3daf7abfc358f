/*
 * Checks the catalog and user name lookups against a simulated host whose catalog is an editable
 * in-memory state. The fixture saves that state, adds a few rows and begins a command, so that a
 * test can then edit the working rows and compare what the two snapshots show. Tests that open
 * relations end by closing the command and expecting no reports, except the one where the host
 * raises an ERROR.
 */
#include "norv/audit/capture/catalog_names.hpp"

#include <gtest/gtest.h>

#include "host/catalog.h"
#include "host/elog.h"
#include "norv/core/failure.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "sql/catalog_access.hpp"
#include "sql/catalog_state.hpp"
#include "sql/users.hpp"
#include "testing/in_process.hpp"

namespace norv::audit::helpers {
namespace {

using hostsim::sql::working_catalog;

constexpr Oid kTable = 50001;
constexpr Oid kDatabase = 50002;
constexpr Oid kRole = 50003;
constexpr Oid kOwner = 50004;

class CatalogNames : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::testing::init_process();
    saved_ = working_catalog();
    working_catalog().relations[kTable] = {.name = "orders"};
    working_catalog().databases[kDatabase] = {.name = "sales"};
    working_catalog().roles[kRole] = {"auditor"};
    working_catalog().roles[kOwner] = {"owner"};
    // Makes the rows above visible to the catalog snapshot. Edits a test makes after this are seen
    // only when self_snapshot is true.
    hostsim::sql::catalog_command_begin();
    // Drops reports left from before the test, which would otherwise fail
    // expect_nothing_left_open.
    hostsim::testing::take_reports();
  }
  void TearDown() override {
    hostsim::sql::forget_definers();
    hostsim::sql::set_session_user(InvalidOid);
    working_catalog() = saved_;
    // Needed after the restore, so that the catalog snapshot no longer shows this test's rows to
    // the next one.
    hostsim::sql::catalog_command_begin();
  }

  // Ends the command as the host does at its normal end: a relation still open is a leak.
  static void expect_nothing_left_open() {
    hostsim::sql::close_command_relations();
    EXPECT_TRUE(hostsim::testing::take_reports().empty());
  }

  // Gives the text of an InternalFailure, or "no failure" when the body returns; other exceptions
  // pass through to the test.
  static std::string failure_of(auto&& body) {
    try {
      body();
    } catch (const InternalFailure& failure) {
      return failure.text();
    }
    return "no failure";
  }

  hostsim::sql::CatalogState saved_;
};

TEST_F(CatalogNames, TheSnapshotChoosesTheNewOrTheOldName) {
  working_catalog().relations[kTable].name = "orders_2026";
  working_catalog().databases[kDatabase].name = "sales_eu";
  EXPECT_EQ(get_relation_name(kTable, true), "orders_2026");
  EXPECT_EQ(get_relation_name(kTable, false), "orders");
  EXPECT_EQ(get_db_name(kDatabase, true), "sales_eu");
  EXPECT_EQ(get_db_name(kDatabase, false), "sales");
  expect_nothing_left_open();
}

TEST_F(CatalogNames, NamesAreReadWholeUpToTheirFullField) {
  const std::string longest(63, 'n');
  // Fills the 64-byte name field and leaves no room for a NUL, so the read has to stop at the
  // field's size; the 63-character name is the longest that still has its terminator.
  const std::string unterminated(64, 'u');
  const std::pair<std::string, std::string> names[] = {
      {longest, longest}, {unterminated, unterminated}, {"bad\xff" "name", "bad\xef\xbf\xbd" "name"}};
  for (const auto& [stored, read] : names) {
    working_catalog().relations[kTable].name = stored;
    working_catalog().databases[kDatabase].name = stored;
    EXPECT_EQ(get_relation_name(kTable, true), read);
    EXPECT_EQ(get_db_name(kDatabase, true), read);
  }
  expect_nothing_left_open();
}

TEST_F(CatalogNames, AMissingRowFailsAfterTheCatalogIsClosed) {
  // The row goes from the working state only, so the same oid fails with the self snapshot and is
  // still found with the catalog snapshot below.
  working_catalog().relations.erase(kTable);
  EXPECT_EQ(failure_of([] { get_relation_name(kTable, true); }), "Relation not found!");
  EXPECT_EQ(failure_of([] { get_db_name(kDatabase + 100, false); }), "Database not found");
  // Only in the catalog snapshot: dropped by the current command.
  EXPECT_EQ(get_relation_name(kTable, false), "orders");
  expect_nothing_left_open();
}

// Kept outside the function below because that function never returns normally and so cannot
// report through a result.
bool unwound = false;

// Left by a long jump: keeps nothing with a destructor.
void look_up_in_a_broken_catalog(void*) {
  try {
    get_relation_name(kTable, true);
  } catch (const bindings::HostErrorPending&) {
    unwound = true;
  }
  // The exception has run the C++ destructors by now; this hands the held ERROR back to the host,
  // where catch_error receives it.
  bindings::rethrow_held_host_error();
}

TEST_F(CatalogNames, AHostErrorUnwindsAsAnExceptionAndReachesTheHost) {
  working_catalog().relations[RelationRelationId].kind = 'i';  // table_open refuses an index
  unwound = false;
  auto error = hostsim::testing::catch_error(look_up_in_a_broken_catalog, nullptr);
  EXPECT_TRUE(unwound);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "\"pg_class\" is an index");
}

TEST_F(CatalogNames, UserNameFollowsTheEffectiveUser) {
  EXPECT_EQ(get_user_name(), std::nullopt);  // before login
  hostsim::sql::set_session_user(hostsim::sql::kBootstrapSuperuserId);
  EXPECT_EQ(get_user_name(), "postgres");
  hostsim::sql::set_current_role(kRole);
  EXPECT_EQ(get_user_name(), "auditor");
  // The definer outranks the role set above, and popping it brings that role back.
  hostsim::sql::push_definer(kOwner);
  EXPECT_EQ(get_user_name(), "owner");
  hostsim::sql::pop_definer();
  working_catalog().roles[kRole].name = "aud\xfe";
  EXPECT_EQ(get_user_name(), "aud\xef\xbf\xbd");
  working_catalog().roles.erase(kRole);
  EXPECT_EQ(get_user_name(), std::nullopt);  // a role dropped meanwhile
}

}  // namespace
}  // namespace norv::audit::helpers
