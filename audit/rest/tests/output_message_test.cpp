#include "norv/audit/rest/output_message.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "norv/core/failure.hpp"

namespace {

namespace ev = norv::audit::events;
using norv::audit::output::to_json;

ev::Event event(ev::EventKind kind, std::optional<std::string> user = "alice", ev::Timestamp time = {1, 999'900'000}) {
  return ev::Event{std::move(kind), std::move(user), time};
}

std::string head(std::string_view name, std::string_view params, std::string_view user = "alice") {
  return R"({"tags":[],"Datetime":1999,"serviceName":"NORV","serviceVersion":"16.9","name":")" + std::string(name) +
         R"(","params":[)" + std::string(params) + R"(],"userLogin":")" + std::string(user) + R"("})";
}

struct Case {
  ev::EventKind kind;
  std::string name;
  std::string params;
};

TEST(OutputMessage, NamesAndParametersOfEachShape) {
  const std::string q = R"({"Name":"query_text","value":"q"})";
  const Case cases[] = {
      {ev::AuthenticationEvent{ev::authentication::Connected{"bob", "db", "host", "5432"}}, "ConnectionCreated",
       R"({"Name":"user_name","value":"bob"},{"Name":"database","value":"db"},{"Name":"remote_host","value":"host"},)"
       R"({"Name":"remote_port","value":"5432"},{"Name":"success","value":"true"})"},
      {ev::AuthenticationEvent{ev::authentication::Refused{"bob", "db", "host", ""}}, "ConnectionRefused",
       R"({"Name":"user_name","value":"bob"},{"Name":"database","value":"db"},{"Name":"remote_host","value":"host"},)"
       R"({"Name":"remote_port","value":""},{"Name":"success","value":"false"})"},
      {ev::RoleEvent{ev::role::Create{"create role x password '***'"}}, "CreateRole",
       R"({"Name":"redacted_query_text","value":"create role x password '***'"})"},
      {ev::RoleEvent{ev::role::AlterSet{"q"}}, "AlterRoleSet", q},
      {ev::RoleEvent{ev::role::InvalidPasswordAutoUnlock{"r"}}, "AutoUnlockRole", R"({"Name":"role_name","value":"r"})"},
      {ev::RoleEvent{ev::role::ProfileUnlock{"p"}}, "UnlockProfile", R"({"Name":"profile_name","value":"p"})"},
      {ev::GrantEvent{ev::grant::AlterUserMapping{"m"}}, "AlterUserMapping",
       R"({"Name":"redacted_query_text","value":"m"})"},
      {ev::GrantEvent{ev::grant::DropUserMapping{"q"}}, "DropUserMapping", q},
      {ev::MetadataEvent{ev::metadata::TruncateTable{"t"}}, "TableTruncate", R"({"Name":"name","value":"t"})"},
      {ev::MetadataEvent{ev::metadata::AlterDatabase{"old", "old"}}, "DatabaseAlter",
       R"({"Name":"name","value":"old"})"},
      {ev::MetadataEvent{ev::metadata::AlterTable{"old", "new"}}, "TableAlter",
       R"({"Name":"new_name","value":"new"},{"Name":"name","value":"old"})"},
      {ev::IntegrityEvent{ev::integrity::CatalogCheckFailure{"db", "t"}}, "IntegrityCatalogCheckFailure", ""},
      {ev::IntegrityEvent{ev::integrity::FileCheckFailure{"/p"}}, "IntegrityFileCheckFailure", ""},
      {ev::ConfigEvent{ev::config::AlterDatabaseSet{"q"}}, "AlterDatabaseSet", q},
      {ev::ProcedureViewEvent{ev::procedure_view::AlterMaterialView{"q"}}, "AlterMaterializedView", q},
      {ev::InstanceEvent{ev::instance::ServerStart{}}, "ServerStart", ""},
      {ev::InstanceEvent{ev::instance::ServerStop{"immediate shutdown"}}, "ServerStop",
       R"({"Name":"query_text","value":"immediate shutdown"})"},
      {ev::RecoveryEvent{ev::recovery::RecoveryCrash{}}, "CrashRecovery", ""},
      {ev::RecoveryEvent{ev::recovery::RecoveryArchive{}}, "ArchiveRecovery", ""},
      {ev::RecoveryEvent{ev::recovery::Other{"in production"}}, "Recovery",
       R"({"Name":"query_text","value":"in production"})"},
      {ev::DmlRetrieveEvent{ev::dml_retrieve::Select{"q"}}, "DmlRetrieveSelect", q},
      {ev::DmlDeleteEvent{ev::dml_delete::Truncate{"q"}}, "DmlDeleteTruncate", q},
      {ev::SessionEvent{ev::session::SetSession{"q"}}, "SessionSet", q},
      {ev::SessionEvent{ev::session::ResetSession{}}, "SessionReset", ""},
      {ev::SessionEvent{ev::session::DiscardAll{}}, "DiscardAll", ""},
      {ev::FunctionEvent{ev::function::Drop{"q"}}, "DropFunction", q},
      {ev::IndexEvent{ev::index::ReindexTable{"q"}}, "ReindexTable", q},
      {ev::PolicyEvent{ev::policy::Alter{"q", "tbl"}}, "AlterPolicy",
       R"({"Name":"query_text","value":"q"},{"Name":"name","value":"tbl"})"},
      {ev::AggregateEvent{ev::aggregate::Create{"q"}}, "CreateAggregate", q},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(event(c.kind)), head(c.name, c.params)) << c.name;
}

TEST(OutputMessage, EscapesOnlyWhatJsonRequires) {
  const std::string text = "a\"b\\c\nd\x01\x1f\t\b\f\r é€";
  EXPECT_EQ(to_json(event(ev::DmlRetrieveEvent{ev::dml_retrieve::Select{text}})),
            head("DmlRetrieveSelect", R"({"Name":"query_text","value":"a\"b\\c\nd\u0001\u001f\t\b\f\r é€"})"));
}

TEST(OutputMessage, InvalidUtf8IsReplacedRatherThanLosingTheEvent) {
  EXPECT_EQ(to_json(event(ev::DmlRetrieveEvent{ev::dml_retrieve::Select{"a\xff"}})),
            head("DmlRetrieveSelect", R"({"Name":"query_text","value":"a�"})"));
}

TEST(OutputMessage, UserAndTime) {
  const ev::Event no_user = event(ev::SessionEvent{ev::session::DiscardAll{}}, std::nullopt);
  EXPECT_EQ(to_json(no_user), head("DiscardAll", "", ""));

  const std::int64_t largest_seconds = std::numeric_limits<std::uint64_t>::max() / 1000;  // 18446744073709551
  const ev::Event last = event(ev::SessionEvent{ev::session::DiscardAll{}}, "u", {largest_seconds, 615'999'999});
  EXPECT_NE(to_json(last).find(R"("Datetime":18446744073709551615,)"), std::string::npos);
}

TEST(OutputMessage, TimesOutsideTheRangeAreInternalFailures) {
  const struct {
    ev::Timestamp time;
    const char* failure;
  } cases[] = {
      {{-1, 999'999'999}, "System time before unix epoch!?"},
      {{18446744073709551, 616'000'000}, "Too far away into the future"},
      {{std::numeric_limits<std::int64_t>::max(), 0}, "Too far away into the future"},
  };
  for (const auto& c : cases) {
    try {
      (void)to_json(event(ev::SessionEvent{ev::session::DiscardAll{}}, "u", c.time));
      ADD_FAILURE() << c.failure;
    } catch (const norv::InternalFailure& failure) {
      EXPECT_EQ(failure.text(), c.failure);
    }
  }
}

}  // namespace
