/*
 * Builds the JSON text that stands for one event. to_json() converts the timestamp, then
 * document() visits the nested variants to choose a name and a list of parameters, and these go
 * into one object with the service texts and the user. A Document holds views, not copies: its
 * texts are literals or belong to the event, so it must be used while the event lives. Where a
 * name is chosen by variant index, the order of the names has to follow the order of the variant's
 * alternatives.
 */
#include "norv/audit/rest/output_message.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "norv/core/failure.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::output {
namespace {

namespace ev = events;
using Json = nlohmann::ordered_json;

// Fixed C texts, read once as UTF-8.
const std::string& service_name() {
  // Converted on the first call and then kept, so the returned reference stays valid between
  // calls.
  static const std::string name = utf8::to_lossy("NORV");
  return name;
}
const std::string& service_version() {
  static const std::string version = utf8::to_lossy("16.9");
  return version;
}

// Drops what is below a millisecond: 1700000000 s and 123456789 ns give 1700000000123.
std::uint64_t milliseconds_since_epoch(const ev::Timestamp& time) {
  // Tested before the cast below, which would turn a negative number of seconds into a huge
  // positive one.
  if (time.tv_sec < 0) fail("System time before unix epoch!?");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto seconds = static_cast<std::uint64_t>(time.tv_sec);
  const std::uint64_t millis = time.tv_nsec / 1'000'000u;
  // Tested before the multiplication, which would wrap around silently. Seconds up to (kMax -
  // millis) / 1000 leave room for the milliseconds, so the sum fits into 64 bits.
  if (seconds > (kMax - millis) / 1000u) fail("Too far away into the future");
  return seconds * 1000u + millis;
}

struct Param {
  std::string_view name;
  std::string_view value;
};

// The name and parameters of a message before they become JSON; params go out in the order they
// have here.
struct Document {
  std::string_view name;
  std::vector<Param> params;
};

Document plain(std::string_view name, std::initializer_list<Param> params = {}) { return {name, params}; }

// The result refers to text without copying it, so text must be a string that stays, such as a
// field of the event, and not a temporary.
Document query(std::string_view name, const std::string& text) { return {name, {{"query_text", text}}}; }

// Serves both outcomes of a connection attempt, whose events have the same fields. The success
// value is sent as the text "true" or "false", not as a JSON boolean.
template <class Connection>
Document connection(std::string_view name, const Connection& c, std::string_view success) {
  return {name,
          {{"user_name", c.user_name},
           {"database", c.database},
           {"remote_host", c.remote_host},
           {"remote_port", c.remote_port},
           {"success", success}}};
}

// A rename sends the new name first, and only when it differs.
template <class Alter>
Document rename(std::string_view name, const Alter& a) {
  Document doc{name, {}};
  // Renaming a to b gives new_name b followed by name a; with a as both names only name a is sent.
  if (a.new_name != a.old_name) doc.params.push_back({"new_name", a.new_name});
  doc.params.push_back({"name", a.old_name});
  return doc;
}

// Joins several lambdas into one visitor for std::visit. Where the lambdas name their types, an
// alternative that none of them accepts does not compile, so a new event type cannot be left out
// unnoticed.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

Document authentication(const ev::AuthenticationEvent& e) {
  return std::visit(Overloaded{
                        [](const ev::authentication::Connected& c) { return connection("ConnectionCreated", c, "true"); },
                        [](const ev::authentication::Refused& c) { return connection("ConnectionRefused", c, "false"); },
                    },
                    e);
}

// Creating or altering a role can involve a password, so these two send a text that is already
// redacted, under a key that says so. Drops, renames and changes of settings or default privileges
// send the query text, and lockouts and unlocks just the name of the role or profile.
Document role(const ev::RoleEvent& e) {
  namespace r = ev::role;
  auto redacted = [](std::string_view name, const std::string& text) {
    return Document{name, {{"redacted_query_text", text}}};
  };
  auto role_name = [](std::string_view name, const std::string& text) {
    return Document{name, {{"role_name", text}}};
  };
  auto profile_name = [](std::string_view name, const std::string& text) {
    return Document{name, {{"profile_name", text}}};
  };
  return std::visit(Overloaded{
                        [&](const r::Create& v) { return redacted("CreateRole", v.query_text_with_password_redacted); },
                        [&](const r::Alter& v) { return redacted("AlterRole", v.query_text_with_password_redacted); },
                        [](const r::Drop& v) { return query("DropRole", v.query_text); },
                        [](const r::Rename& v) { return query("RenameRole", v.query_text); },
                        [](const r::AlterSet& v) { return query("AlterRoleSet", v.query_text); },
                        [](const r::AlterDefaultPrivileges& v) { return query("AlterDefaultPrivileges", v.query_text); },
                        [&](const r::Lockout& v) { return role_name("LockoutRole", v.role_name); },
                        [&](const r::Unlock& v) { return role_name("UnlockRole", v.role_name); },
                        [&](const r::InvalidPasswordLockout& v) { return role_name("InvalidPasswordLockoutRole", v.role_name); },
                        [&](const r::InvalidPasswordAutoUnlock& v) { return role_name("AutoUnlockRole", v.role_name); },
                        [&](const r::IntegrityViolationLockout& v) {
                          return role_name("IntegrityViolationLockoutRole", v.role_name);
                        },
                        [&](const r::ProfileLockout& v) { return profile_name("LockoutProfile", v.profile_name); },
                        [&](const r::ProfileUnlock& v) { return profile_name("UnlockProfile", v.profile_name); },
                    },
                    e);
}

// Creating or altering a user mapping can involve a password, so these two send the redacted text
// under its own key; the other alternatives send the query text as it is.
Document grant(const ev::GrantEvent& e) {
  namespace g = ev::grant;
  auto redacted = [](std::string_view name, const std::string& text) {
    return Document{name, {{"redacted_query_text", text}}};
  };
  return std::visit(Overloaded{
                        [](const g::Grant& v) { return query("Grant", v.query_text); },
                        [](const g::GrantRole& v) { return query("GrantRole", v.query_text); },
                        [](const g::Revoke& v) { return query("Revoke", v.query_text); },
                        [](const g::RevokeRole& v) { return query("RevokeRole", v.query_text); },
                        [](const g::DropUserMapping& v) { return query("DropUserMapping", v.query_text); },
                        [&](const g::CreateUserMapping& v) {
                          return redacted("CreateUserMapping", v.query_text_with_password_redacted);
                        },
                        [&](const g::AlterUserMapping& v) {
                          return redacted("AlterUserMapping", v.query_text_with_password_redacted);
                        },
                    },
                    e);
}

// These messages carry object names and no query text. The two alterations go through rename(),
// since they may change the name.
Document metadata(const ev::MetadataEvent& e) {
  namespace m = ev::metadata;
  auto named = [](std::string_view name, const std::string& text) { return Document{name, {{"name", text}}}; };
  return std::visit(Overloaded{
                        [&](const m::CreateDatabase& v) { return named("DatabaseCreate", v.name); },
                        [&](const m::DropDatabase& v) { return named("DatabaseDrop", v.name); },
                        [&](const m::CreateTable& v) { return named("TableCreate", v.name); },
                        [&](const m::DropTable& v) { return named("TableDrop", v.name); },
                        [&](const m::TruncateTable& v) { return named("TableTruncate", v.name); },
                        [](const m::AlterDatabase& v) { return rename("DatabaseAlter", v); },
                        [](const m::AlterTable& v) { return rename("TableAlter", v); },
                    },
                    e);
}

// Kinds whose every variant sends its query text under one name per variant.
template <class Variant>
Document query_kind(const Variant& e, std::initializer_list<std::string_view> names) {
  // Entry i of names belongs to alternative i: a ConfigEvent with index 1 is sent as
  // "AlterSystem". The access is not bounds-checked, so the list must be at least as long as the
  // variant, and entries in the wrong order would give wrong names without an error.
  return std::visit([&](const auto& v) { return query(names.begin()[e.index()], v.query_text); }, e);
}

// Chooses the message for an event in two steps: this visit finds the kind, and the inner one
// finds the alternative within it.
Document document(const ev::EventKind& kind) {
  return std::visit(
      Overloaded{
          [](const ev::AuthenticationEvent& e) { return authentication(e); },
          [](const ev::RoleEvent& e) { return role(e); },
          [](const ev::GrantEvent& e) { return grant(e); },
          [](const ev::MetadataEvent& e) { return metadata(e); },
          [](const ev::IntegrityEvent& e) {
            // Index 0 is the catalog check and any other index the file check, so an alternative
            // added later would be sent under the second name.
            return plain(e.index() == 0 ? "IntegrityCatalogCheckFailure" : "IntegrityFileCheckFailure");
          },
          [](const ev::ConfigEvent& e) { return query_kind(e, {"SetParam", "AlterSystem", "AlterDatabaseSet"}); },
          [](const ev::ProcedureViewEvent& e) {
            return query_kind(e, {"CreateProcedure", "AlterProcedure", "DropProcedure", "CreateView", "AlterView",
                                  "DropView", "CreateMaterializedView", "AlterMaterializedView",
                                  "DropMaterializedView"});
          },
          [](const ev::InstanceEvent& e) {
            // The shutdown state travels under the key query_text, because query() knows only that
            // key. A start has no parameters.
            return std::visit(Overloaded{
                                  [](const ev::instance::ServerStart&) { return plain("ServerStart"); },
                                  [](const ev::instance::ServerStop& v) { return query("ServerStop", v.shutdown_state); },
                              },
                              e);
          },
          [](const ev::RecoveryEvent& e) {
            // The database state of the last alternative is sent under query_text as well; the two
            // named recoveries need no parameters.
            return std::visit(Overloaded{
                                  [](const ev::recovery::RecoveryCrash&) { return plain("CrashRecovery"); },
                                  [](const ev::recovery::RecoveryArchive&) { return plain("ArchiveRecovery"); },
                                  [](const ev::recovery::Other& v) { return query("Recovery", v.db_state); },
                              },
                              e);
          },
          [](const ev::DmlRetrieveEvent& e) { return query_kind(e, {"DmlRetrieveSelect"}); },
          [](const ev::DmlModifyEvent& e) { return query_kind(e, {"DmlModifyInsert", "DmlModifyUpdate"}); },
          [](const ev::DmlDeleteEvent& e) { return query_kind(e, {"DmlDeleteDelete", "DmlDeleteTruncate"}); },
          [](const ev::SessionEvent& e) {
            // Only setting a value carries a query text; the other two are told apart by their
            // names alone.
            return std::visit(Overloaded{
                                  [](const ev::session::SetSession& v) { return query("SessionSet", v.query_text); },
                                  [](const ev::session::ResetSession&) { return plain("SessionReset"); },
                                  [](const ev::session::DiscardAll&) { return plain("DiscardAll"); },
                              },
                              e);
          },
          [](const ev::FunctionEvent& e) {
            return query_kind(e, {"CreateFunction", "AlterFunction", "DropFunction"});
          },
          [](const ev::IndexEvent& e) {
            return query_kind(e, {"CreateUniqueIndex", "CreateIndex", "ReindexIndex", "ReindexTable", "AlterIndex",
                                  "DropIndex"});
          },
          [](const ev::PolicyEvent& e) {
            // Indexed by alternative like the lists given to query_kind(), which cannot be used
            // here because the table name is sent too, under the key name.
            static constexpr std::string_view kNames[] = {"CreatePolicy", "AlterPolicy", "DropPolicy"};
            return std::visit(
                [&](const auto& v) {
                  return Document{kNames[e.index()], {{"query_text", v.query_text}, {"name", v.table_name}}};
                },
                e);
          },
          [](const ev::AggregateEvent& e) {
            return query_kind(e, {"CreateAggregate", "AlterAggregate", "DropAggregate"});
          },
      },
      kind);
}

}  // namespace

std::string to_json(const events::Event& event) {
  const std::uint64_t datetime = milliseconds_since_epoch(event.timestamp);
  const Document doc = document(event.event_kind);

  // Made an array explicitly, so an event without parameters sends [] and not null.
  Json params = Json::array();
  // The library reads a braced list of pairs that start with a string as an object, so each
  // parameter becomes one object with the keys Name and value, in that spelling.
  for (const Param& p : doc.params) params.push_back(Json{{"Name", p.name}, {"value", p.value}});

  // The JSON type keeps insertion order, so the order of these assignments is the order of the
  // keys in the text.
  Json body;
  body["tags"] = Json::array();
  body["Datetime"] = datetime;
  body["serviceName"] = service_name();
  body["serviceVersion"] = service_version();
  body["name"] = doc.name;
  body["params"] = std::move(params);
  // An event without a user sends an empty string, so the key is present in each message.
  body["userLogin"] = event.user_name.value_or("");
  // An indent of -1 puts everything on one line. Bytes that are not valid UTF-8 become U+FFFD;
  // with the library's default handler they would throw and the event could not be sent.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace norv::audit::output
