/*
 * Pins the exact one-line text that debug_rendering gives for an event. Expected strings are
 * written out in full, except for the shared ending with the time, so any change in spacing, field
 * names or order fails. The first test covers the kinds and their payload shapes, the second the
 * escaping of texts, and the third the user and time fields. All of them build their events
 * through one helper, whose default time matches that shared ending.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norv/audit/events/render.hpp"

namespace norv::audit::events {
namespace {

// An event and the complete line expected for it.
struct Case {
  Event event;
  std::string rendering;
};

// The default time has to agree with kTime below; a caller that passes another time must spell out
// the ending itself.
Event at(EventKind kind, OptionalText user = std::nullopt, Timestamp time = {1, 5}) {
  return Event{std::move(kind), std::move(user), time};
}

// Closes two braces, the one of SystemTime and the one of the whole Event, so the rows must not
// close the event again.
const std::string kTime = "timestamp: SystemTime { tv_sec: 1, tv_nsec: 5 } }";

// One row per kind, each with a payload shape of its own.
TEST(DebugRendering, EveryKindRendersOnOneLineWithItsPayload) {
  // The rows differ in shape on purpose. Kinds without fields, such as ServerStart, render as a
  // bare name with no braces, and an optional field shows as None or Some(...), both of which
  // appear in the CatalogCheckFailure row.
  const std::vector<Case> cases = {
      {at(AuthenticationEvent{authentication::Refused{"bob", "db", "10.0.0.1", "5432"}}),
       "Event { event_kind: Authentication(Refused { user_name: \"bob\", database: \"db\", remote_host: "
       "\"10.0.0.1\", remote_port: \"5432\" }), user_name: None, " + kTime},
      {at(RoleEvent{role::IntegrityViolationLockout{"r"}}),
       "Event { event_kind: Role(IntegrityViolationLockout { role_name: \"r\" }), user_name: None, " + kTime},
      {at(GrantEvent{grant::CreateUserMapping{"create user mapping <REDACTED>"}}, "alice"),
       "Event { event_kind: Grant(CreateUserMapping { query_text_with_password_redacted: \"create user mapping "
       "<REDACTED>\" }), user_name: Some(\"alice\"), " + kTime},
      {at(MetadataEvent{metadata::AlterTable{"t1", "t2"}}),
       "Event { event_kind: Metadata(AlterTable { old_name: \"t1\", new_name: \"t2\" }), user_name: None, " + kTime},
      {at(IntegrityEvent{integrity::CatalogCheckFailure{std::nullopt, "pg_class"}}),
       "Event { event_kind: Integrity(CatalogCheckFailure { dbname: None, table_name: Some(\"pg_class\") }), "
       "user_name: None, " + kTime},
      {at(ConfigEvent{config::AlterSystem{"alter system set x = 1"}}),
       "Event { event_kind: Config(AlterSystem { query_text: \"alter system set x = 1\" }), user_name: None, " + kTime},
      {at(ProcedureViewEvent{procedure_view::DropMaterialView{"drop materialized view v"}}),
       "Event { event_kind: ProcedureView(DropMaterialView { query_text: \"drop materialized view v\" }), "
       "user_name: None, " + kTime},
      {at(InstanceEvent{instance::ServerStart{}}),
       "Event { event_kind: Instance(ServerStart), user_name: None, " + kTime},
      {at(RecoveryEvent{recovery::Other{"in production"}}),
       "Event { event_kind: Recovery(Other { db_state: \"in production\" }), user_name: None, " + kTime},
      {at(DmlRetrieveEvent{dml_retrieve::Select{"select 1"}}, "alice"),
       "Event { event_kind: DmlRetrieve(Select { query_text: \"select 1\" }), user_name: Some(\"alice\"), " + kTime},
      {at(DmlModifyEvent{dml_modify::Update{"update t set a = 1"}}),
       "Event { event_kind: DmlModify(Update { query_text: \"update t set a = 1\" }), user_name: None, " + kTime},
      {at(DmlDeleteEvent{dml_delete::Truncate{"truncate t"}}),
       "Event { event_kind: DmlDelete(Truncate { query_text: \"truncate t\" }), user_name: None, " + kTime},
      {at(SessionEvent{session::DiscardAll{}}), "Event { event_kind: Session(DiscardAll), user_name: None, " + kTime},
      {at(FunctionEvent{function::Drop{"drop function f"}}),
       "Event { event_kind: Function(Drop { query_text: \"drop function f\" }), user_name: None, " + kTime},
      {at(IndexEvent{index::ReindexTable{"reindex table t"}}),
       "Event { event_kind: Index(ReindexTable { query_text: \"reindex table t\" }), user_name: None, " + kTime},
      {at(PolicyEvent{policy::Alter{"alter policy p on t", "t"}}),
       "Event { event_kind: Policy(Alter { query_text: \"alter policy p on t\", table_name: \"t\" }), user_name: "
       "None, " + kTime},
      {at(AggregateEvent{aggregate::Drop{"drop function f"}}),
       "Event { event_kind: Aggregate(Drop { query_text: \"drop function f\" }), user_name: None, " + kTime},
  };
  // Starts all false; each row marks the index of its kind, so the order of the rows does not
  // matter.
  std::vector<bool> kinds_seen(kKindCount);
  for (const Case& c : cases) {
    kinds_seen[c.event.event_kind.index()] = true;
    EXPECT_EQ(debug_rendering(c.event), c.rendering);
  }
  // Fails when a kind has no row, for instance 16 marked out of 17. The cast is there because
  // std::count returns a signed number.
  EXPECT_EQ(std::count(kinds_seen.begin(), kinds_seen.end(), true), static_cast<long>(kKindCount));
}

TEST(DebugRendering, TextsAreEscapedSoTheRenderingStaysOneLine) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"it's", R"("it's")"},
      {"bell\x07 del\x7f esc\x1b", R"("bell\u{7} del\u{7f} esc\u{1b}")"},
      // No-break space, zero-width space, line separator, private use: not shown as glyphs.
      {"a\u00a0b\u200bc\u2028d\ue000", R"("a\u{a0}b\u{200b}c\u{2028}d\u{e000}")"},
      {"naïve — 日本 𝄞", "\"naïve — 日本 𝄞\""},
      {"", "\"\""},
  };
  for (const auto& [text, quoted] : texts) {
    // The text travels as a query inside a whole event, so the check also shows that escaping
    // leaves the surroundings intact.
    EXPECT_EQ(debug_rendering(at(DmlRetrieveEvent{dml_retrieve::Select{text}})),
              "Event { event_kind: DmlRetrieve(Select { query_text: " + quoted + " }), user_name: None, " + kTime)
        << text;
  }
}

TEST(DebugRendering, UserAndTimeFields) {
  // The user name goes through the same escaping as payload texts: "x" with its quotes comes out
  // as \"x\" inside the outer pair. Seconds before 1970 are printed as stored, with the
  // nanoseconds not folded in.
  EXPECT_EQ(debug_rendering(at(InstanceEvent{instance::ServerStart{}}, "\"x\"", {-1, 999999999})),
            "Event { event_kind: Instance(ServerStart), user_name: Some(\"\\\"x\\\"\"), timestamp: SystemTime { "
            "tv_sec: -1, tv_nsec: 999999999 } }");
  // An empty user name is still a user: it renders as Some(""), distinct from None.
  EXPECT_EQ(debug_rendering(at(InstanceEvent{instance::ServerStart{}}, "", {1767225600, 0})),
            "Event { event_kind: Instance(ServerStart), user_name: Some(\"\"), timestamp: SystemTime { "
            "tv_sec: 1767225600, tv_nsec: 0 } }");
}

}  // namespace
}  // namespace norv::audit::events
