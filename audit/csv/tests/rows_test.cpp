/*
 * Drives the CSV writer end to end: events go through CsvOutput into a real file, and the result
 * is checked as records parsed by Python and, where the exact form matters, as raw bytes. The
 * fixture's write_and_read covers that whole path, so a test builds its events, calls it once and
 * compares row i + 1 with event i, because row 0 is the header. One test fixes the columns of the
 * event kinds, one the timestamp text and one the quoting. Each test gets a new directory, so
 * numbering starts again at 1.
 */
#include <gtest/gtest.h>

#include "csv_test_support.hpp"
#include "norv/audit/csv/csv_output.hpp"

namespace norv::audit::csv_writer {
namespace {

using namespace events;
using rotation::RotationMode;
using testing::python_rows;
using testing::read_bytes;

// Inside this namespace the plain name Rows means this fixture, which hides nothing but is easily
// confused with the alias for parsed records; that one has to be written testing::Rows.
class Rows : public testing::TempDirTest {
 protected:
  // Writes the events into a new file and gives its records as Python reads them.
  testing::Rows write_and_read(const std::vector<Event>& events) {
    // The records are read back from this one name, so rotation is off and the whole output is
    // expected in it.
    auto output = CsvOutput::create(file("audit.csv"), RotationMode::Off);
    // The ASSERT macros need a function returning void, so failures here are recorded with EXPECT
    // and the empty result stops the caller at its size check.
    EXPECT_TRUE(output);
    if (!output) return {};
    for (const Event& event : events) EXPECT_TRUE(output->add_event(event));
    // The output object is still alive when Python opens the file, since it is destroyed only
    // after the return expression has run. Without this flush, records still held in memory could
    // be absent from what Python reads.
    EXPECT_TRUE(output->flush());
    return python_rows(file("audit.csv"));
  }
};

// One line of the table below: an event and the columns it must produce. The first two columns,
// event_id and timestamp, are left out because the test derives them from the row's position and
// from the fixed time that of() gives.
struct Expected {
  // Kept as a complete Event so that it can be copied into the input list while the table itself
  // stays available for the comparison.
  Event event;
  // event_name, event_type, user_name, db_name, table_name, query_text, importance
  std::vector<std::string> columns;
};

// Wraps a payload with a user and a fixed time. The second count 1709622489 is
// 2024-03-05T07:08:09Z, the text the table test expects in every row, so the two must change
// together. The default user "u" differs from the names inside the connection payloads, which
// shows which of the two sources filled user_name.
Event of(EventKind kind, OptionalText user = "u") { return Event{std::move(kind), std::move(user), {1709622489, 0}}; }

// Pins the full text of each record, so a changed event name, type or importance fails here. All
// events go into one file, which also checks that event_id counts up by one across different
// kinds.
TEST_F(Rows, EveryKindAndVariantFillsItsColumns) {
  // The connection rows show where user_name comes from: Connected carries "bob" and that beats
  // the event's "u", Refused with an empty name takes the event's "fallback", and with no event
  // user either the column is empty. Host and port are joined to the event name with colons even
  // when both are empty, giving "connection refused::". Absent optional texts become empty
  // columns, except that a missing file path changes the event name to the plural "files" form.
  // Role names, profile names and server states share the query_text column with real queries.
  const std::vector<Expected> table = {
      {of(AuthenticationEvent{authentication::Connected{"bob", "sales", "10.0.0.7", "5432"}}),
       {"connection created:10.0.0.7:5432", "authentication control", "bob", "sales", "", "", "medium"}},
      {of(AuthenticationEvent{authentication::Refused{"", "", "", ""}}, "fallback"),
       {"connection refused::", "authentication control", "fallback", "", "", "", "medium"}},
      {of(AuthenticationEvent{authentication::Refused{"", "db", "h", "1"}}, std::nullopt),
       {"connection refused:h:1", "authentication control", "", "db", "", "", "medium"}},
      {of(RoleEvent{role::Create{"CREATE ROLE r PASSWORD <REDACTED>"}}),
       {"create role", "user account management", "u", "", "", "CREATE ROLE r PASSWORD <REDACTED>", "medium"}},
      {of(RoleEvent{role::Drop{"q"}}), {"drop role", "user account management", "u", "", "", "q", "medium"}},
      {of(RoleEvent{role::Rename{"q"}}), {"alter role rename", "user account management", "u", "", "", "q", "medium"}},
      {of(RoleEvent{role::Alter{"q"}}), {"alter role", "user account management", "u", "", "", "q", "medium"}},
      {of(RoleEvent{role::AlterSet{"q"}}), {"alter role set", "user account management", "u", "", "", "q", "medium"}},
      {of(RoleEvent{role::AlterDefaultPrivileges{"q"}}),
       {"alter default privileges", "user account management", "u", "", "", "q", "medium"}},
      {of(RoleEvent{role::Lockout{"r1"}}, std::nullopt),
       {"lockout role by admin", "user account management", "", "", "", "r1", "medium"}},
      {of(RoleEvent{role::Unlock{"r1"}}),
       {"unlock role by admin", "user account management", "u", "", "", "r1", "medium"}},
      {of(RoleEvent{role::ProfileLockout{"p"}}),
       {"lockout roles in profile by admin", "user account management", "u", "", "", "p", "medium"}},
      {of(RoleEvent{role::ProfileUnlock{"p"}}),
       {"unlock roles in profile by admin", "user account management", "u", "", "", "p", "medium"}},
      {of(RoleEvent{role::InvalidPasswordLockout{"r"}}),
       {"lockout role login attempts exceeded", "user account management", "u", "", "", "r", "medium"}},
      {of(RoleEvent{role::InvalidPasswordAutoUnlock{"r"}}),
       {"auto unlock role after timeout", "user account management", "u", "", "", "r", "medium"}},
      {of(RoleEvent{role::IntegrityViolationLockout{"r"}}),
       {"lockout role due to integrity violation", "user account management", "u", "", "", "r", "medium"}},
      {of(GrantEvent{grant::Grant{"q"}}), {"grant", "access attribute management", "u", "", "", "q", "high"}},
      {of(GrantEvent{grant::GrantRole{"q"}}), {"grant role", "access attribute management", "u", "", "", "q", "high"}},
      {of(GrantEvent{grant::Revoke{"q"}}), {"revoke", "access attribute management", "u", "", "", "q", "high"}},
      {of(GrantEvent{grant::RevokeRole{"q"}}),
       {"revoke role", "access attribute management", "u", "", "", "q", "high"}},
      {of(GrantEvent{grant::CreateUserMapping{"q"}}),
       {"create user mapping", "access attribute management", "u", "", "", "q", "high"}},
      {of(GrantEvent{grant::AlterUserMapping{"q"}}),
       {"alter user mapping", "access attribute management", "u", "", "", "q", "high"}},
      {of(GrantEvent{grant::DropUserMapping{"q"}}),
       {"drop user mapping", "access attribute management", "u", "", "", "q", "high"}},
      {of(MetadataEvent{metadata::CreateDatabase{"d"}}),
       {"create database", "changing metadata", "u", "d", "", "", "high"}},
      {of(MetadataEvent{metadata::AlterDatabase{"old_d", "new_d"}}),
       {"alter database", "changing metadata", "u", "old_d", "", "", "high"}},
      {of(MetadataEvent{metadata::DropDatabase{"d"}}),
       {"drop database", "changing metadata", "u", "d", "", "", "high"}},
      {of(MetadataEvent{metadata::CreateTable{"t"}}), {"create table", "changing metadata", "u", "", "t", "", "high"}},
      {of(MetadataEvent{metadata::AlterTable{"old_t", "new_t"}}),
       {"alter table", "changing metadata", "u", "", "old_t", "", "high"}},
      {of(MetadataEvent{metadata::DropTable{"t"}}), {"drop table", "changing metadata", "u", "", "t", "", "high"}},
      {of(MetadataEvent{metadata::TruncateTable{"t"}}),
       {"truncate table", "changing metadata", "u", "", "t", "", "high"}},
      {of(IntegrityEvent{integrity::CatalogCheckFailure{"d", "t"}}),
       {"integrity check failure for catalog", "integrity violation", "u", "d", "t", "", "fatal"}},
      {of(IntegrityEvent{integrity::CatalogCheckFailure{std::nullopt, std::nullopt}}),
       {"integrity check failure for catalog", "integrity violation", "u", "", "", "", "fatal"}},
      {of(IntegrityEvent{integrity::FileCheckFailure{"base/1/1259"}}),
       {"integrity check failure for file 'base/1/1259'", "integrity violation", "u", "", "", "", "fatal"}},
      {of(IntegrityEvent{integrity::FileCheckFailure{std::nullopt}}),
       {"integrity check failure for files", "integrity violation", "u", "", "", "", "fatal"}},
      {of(ConfigEvent{config::Set{"q"}}), {"set param", "changing instance settings", "u", "", "", "q", "high"}},
      {of(ConfigEvent{config::AlterSystem{"q"}}),
       {"alter system", "changing instance settings", "u", "", "", "q", "high"}},
      {of(ConfigEvent{config::AlterDatabaseSet{"q"}}),
       {"alter database set", "changing instance settings", "u", "", "", "q", "high"}},
      {of(ProcedureViewEvent{procedure_view::CreateProcedure{"q"}}),
       {"create procedure", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(ProcedureViewEvent{procedure_view::AlterProcedure{"q"}}),
       {"alter procedure", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(ProcedureViewEvent{procedure_view::DropProcedure{"q"}}),
       {"drop procedure", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(ProcedureViewEvent{procedure_view::CreateView{"q"}}),
       {"create view", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(ProcedureViewEvent{procedure_view::AlterView{"q"}}),
       {"alter view", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(ProcedureViewEvent{procedure_view::DropView{"q"}}),
       {"drop view", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(ProcedureViewEvent{procedure_view::CreateMaterialView{"q"}}),
       {"create materialized view", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(ProcedureViewEvent{procedure_view::AlterMaterialView{"q"}}),
       {"alter materialized view", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(ProcedureViewEvent{procedure_view::DropMaterialView{"q"}}),
       {"drop materialized view", "procedure and view management", "u", "", "", "q", "critical"}},
      {of(InstanceEvent{instance::ServerStart{}}),
       {"server started", "instance start/stop control", "u", "", "", "", "high"}},
      {of(InstanceEvent{instance::ServerStop{"immediate shutdown"}}),
       {"server stopped", "instance start/stop control", "u", "", "", "immediate shutdown", "high"}},
      {of(RecoveryEvent{recovery::RecoveryCrash{}}),
       {"crash recovery initiated", "information recovery", "u", "", "", "", "medium"}},
      {of(RecoveryEvent{recovery::RecoveryArchive{}}),
       {"archive recovery initiated", "information recovery", "u", "", "", "", "medium"}},
      {of(RecoveryEvent{recovery::Other{"in production"}}),
       {"recovery initiated", "information recovery", "u", "", "", "in production", "medium"}},
      {of(DmlRetrieveEvent{dml_retrieve::Select{"q"}}),
       {"dml retrieving data", "dml retrieving data", "u", "", "", "q", "low"}},
      {of(DmlModifyEvent{dml_modify::Insert{"q"}}),
       {"dml modifying data", "dml modifying data", "u", "", "", "q", "medium"}},
      {of(DmlModifyEvent{dml_modify::Update{"q"}}),
       {"dml modifying data", "dml modifying data", "u", "", "", "q", "medium"}},
      {of(DmlDeleteEvent{dml_delete::Delete{"q"}}),
       {"dml deleting data", "dml deleting data", "u", "", "", "q", "high"}},
      {of(DmlDeleteEvent{dml_delete::Truncate{"q"}}),
       {"dml deleting data", "dml deleting data", "u", "", "", "q", "high"}},
      {of(SessionEvent{session::SetSession{"q"}}), {"user set session", "user session", "u", "", "", "q", "medium"}},
      {of(SessionEvent{session::ResetSession{}}), {"user reset session", "user session", "u", "", "", "", "medium"}},
      {of(SessionEvent{session::DiscardAll{}}), {"user discard all", "user session", "u", "", "", "", "medium"}},
      {of(FunctionEvent{function::Create{"q"}}),
       {"create function", "function management", "u", "", "", "q", "medium"}},
      {of(FunctionEvent{function::Alter{"q"}}), {"alter function", "function management", "u", "", "", "q", "medium"}},
      {of(FunctionEvent{function::Drop{"q"}}), {"drop function", "function management", "u", "", "", "q", "medium"}},
      {of(IndexEvent{index::CreateUnique{"q"}}), {"create unique index", "index management", "u", "", "", "q", "low"}},
      {of(IndexEvent{index::Create{"q"}}), {"create index", "index management", "u", "", "", "q", "low"}},
      {of(IndexEvent{index::ReindexIndex{"q"}}), {"reindex index", "index management", "u", "", "", "q", "low"}},
      {of(IndexEvent{index::ReindexTable{"q"}}), {"reindex table", "index management", "u", "", "", "q", "low"}},
      {of(IndexEvent{index::Alter{"q"}}), {"alter index", "index management", "u", "", "", "q", "low"}},
      {of(IndexEvent{index::Drop{"q"}}), {"drop index", "index management", "u", "", "", "q", "low"}},
      {of(PolicyEvent{policy::Create{"q", "t"}}), {"create policy", "rls policy", "u", "", "t", "q", "high"}},
      {of(PolicyEvent{policy::Alter{"q", "t"}}), {"alter policy", "rls policy", "u", "", "t", "q", "high"}},
      {of(PolicyEvent{policy::Drop{"q", "t"}}), {"drop policy", "rls policy", "u", "", "t", "q", "high"}},
      {of(AggregateEvent{aggregate::Create{"q"}}),
       {"create aggregate", "aggregate functions", "u", "", "", "q", "low"}},
      {of(AggregateEvent{aggregate::Alter{"q"}}), {"alter aggregate", "aggregate functions", "u", "", "", "q", "low"}},
      {of(AggregateEvent{aggregate::Drop{"q"}}), {"drop aggregate", "aggregate functions", "u", "", "", "q", "low"}},
  };
  std::vector<Event> events;
  for (const Expected& row : table) events.push_back(row.event);
  const testing::Rows rows = write_and_read(events);
  // The extra row is the header. This has to be an ASSERT: when writing or reading failed, rows
  // can be empty, and the indexing below would run past its end.
  ASSERT_EQ(rows.size(), table.size() + 1);
  EXPECT_EQ(rows[0], testing::kHeader);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Event ids start at 1, so table[0] is expected as "1" and sits in rows[1], right after the
    // header.
    std::vector<std::string> expected = {std::to_string(i + 1), "2024-03-05T07:08:09Z"};
    // Two derived columns and the seven from the table make the nine that the header names. The
    // comparison covers the whole vector, so a missing or surplus column fails as well as a wrong
    // text.
    expected.insert(expected.end(), table[i].columns.begin(), table[i].columns.end());
    EXPECT_EQ(rows[i + 1], expected) << "row " << i + 1;
  }
  // The new names of renames are written nowhere.
  const std::string bytes = read_bytes(file("audit.csv"));
  // The search runs over the raw bytes rather than one column, so a new name would be found
  // wherever it was written. It works because no other text in the table contains "new_d" or
  // "new_t".
  EXPECT_EQ(bytes.find("new_d"), std::string::npos);
  EXPECT_EQ(bytes.find("new_t"), std::string::npos);
}

// Covers the text form of the time at its edges: the epoch itself, a leap day in a century year,
// and the last nanosecond of the last four-digit year.
TEST_F(Rows, TimestampsAreUtcWithNineDigitsOfFractionOnlyWhenThereIsOne) {
  // Each pair is an input time and its expected text. A fraction of zero leaves out the point and
  // the digits altogether. Any other fraction is padded on the left and not trimmed on the right:
  // 5 nanoseconds become ".000000005" and 120000000 become ".120000000".
  const std::pair<Timestamp, std::string> cases[] = {
      {{1709622489, 0}, "2024-03-05T07:08:09Z"},
      {{1709622489, 120'000'000}, "2024-03-05T07:08:09.120000000Z"},
      {{1709622489, 5}, "2024-03-05T07:08:09.000000005Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{253402300799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
  };
  std::vector<Event> events;
  // Only the time differs between these events, so a mismatch points to the timestamp formatting.
  for (const auto& [at, text] : cases) events.push_back(testing::select_event("q", at));
  const testing::Rows rows = write_and_read(events);
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  // Column 1 is timestamp, and i + 1 skips the header row.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(rows[i + 1][1], cases[i].second);
}

// Checks two separate promises: a reader gets back the same characters, and quotes appear only
// around fields that need them. The first could hold while the second fails, since a CSV reader
// also accepts needless quotes.
TEST_F(Rows, FieldsAreQuotedOnlyWhenTheyMustBeAndKeepTheirTextExactly) {
  // Each pair is the query text and the exact form it takes in the file. A comma, a double quote
  // or a line break forces quotes, and an inner double quote is doubled, so "x" within a query is
  // written as ""x"". Line breaks stay as they are, both \n and \r\n. Leading spaces, apostrophes,
  // semicolons and non-ASCII letters do not cause quoting, and an empty text is written as nothing
  // at all, not as a pair of quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"select 1", "select 1"},
      {"select a, b", "\"select a, b\""},
      {"select \"x\"", "\"select \"\"x\"\"\""},
      {"select 1\nfrom t", "\"select 1\nfrom t\""},
      {"select 1\r\n", "\"select 1\r\n\""},
      {"  naïve 'quoted' ; -- 日本", "  naïve 'quoted' ; -- 日本"},
      {"", ""},
  };
  std::vector<Event> events;
  for (const auto& [query, written] : cases) events.push_back(testing::select_event(query));
  // A composed name is quoted as one field.
  events.push_back(of(AuthenticationEvent{authentication::Connected{"bob", "d,b", "::1", "5432"}}));
  const testing::Rows rows = write_and_read(events);
  // The two extra rows are the header and the connection event appended after the cases.
  ASSERT_EQ(rows.size(), std::size(cases) + 2);
  // Parsed rows cannot show whether a field was quoted, so the file is also read unparsed.
  const std::string bytes = read_bytes(file("audit.csv"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Column 7 is query_text; comparing it with the original text proves the round trip.
    EXPECT_EQ(rows[i + 1][7], cases[i].first);
    // The neighbouring columns anchor the match: user alice, empty database and table, then the
    // field, then the importance and a bare \n as record end. For "select 1" the searched text is
    // ",alice,,,select 1,low\n", which a needlessly quoted field would not match.
    EXPECT_NE(bytes.find(",alice,,," + cases[i].second + ",low\n"), std::string::npos) << cases[i].second;
  }
  // The name is the prefix "connection created:", the host "::1", a colon and the port. The host's
  // own colons are kept without brackets or escapes, hence three in a row.
  EXPECT_EQ(rows.back()[2], "connection created:::1:5432");
  EXPECT_EQ(rows.back()[5], "d,b");
  // Quoting is decided field by field: the database "d,b" is quoted for its comma, while the
  // composed name with its many colons stays bare in the same record.
  EXPECT_NE(bytes.find(",connection created:::1:5432,authentication control,bob,\"d,b\",,,medium\n"),
            std::string::npos);
}

}  // namespace
}  // namespace norv::audit::csv_writer
