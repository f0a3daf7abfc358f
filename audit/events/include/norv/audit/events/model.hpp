/*
 * Defines the audit event as nested variants: an Event holds a kind, a kind holds one variant
 * struct, and that struct holds the texts. The macros give each struct a kFields tuple of member
 * pointers, which the encoder walks to write any struct without code of its own. Positions carry
 * meaning throughout, because the variant indexes and the field order go into the encoded bytes,
 * and the kind index also selects a row in kKinds. Reordering or inserting in the middle therefore
 * changes the byte format, even though everything still compiles.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

// One audited action: what happened (a kind with its typed payload), who did it and when.
// Kinds, variants and fields are declared in their encoding order; every variant struct is a
// distinct type, so each payload and the kind are plain std::variants indexed by position.
namespace norv::audit::events {

using Text = std::string;
using OptionalText = std::optional<std::string>;

// A field of a variant: its name (shown in the debug rendering) and its member.
template <class S, class T>
struct Field {
  std::string_view name;
  // A pointer to member is tied to no object, so one constexpr tuple serves all instances; the
  // encoder reads a field with variant.*(field.member).
  T S::*member;
};

// The empty tuple lets generic code treat a struct without fields like the rest: put_fields
// expands to nothing and reports success.
#define NORV_AUDIT_VARIANT_0(Name)                      \
  struct Name {                                         \
    static constexpr std::string_view kName = #Name;    \
    static constexpr auto kFields = std::tuple<>{};     \
    bool operator==(const Name&) const = default;       \
  }

// The parameter f1 is used three times, as the member, as its text through #f1 and as the member
// pointer, so the shown name cannot drift from the declared one. A struct made here stays an
// aggregate and is built with braces, as in role::Drop{"q"}.
#define NORV_AUDIT_VARIANT_1(Name, T1, f1)                                         \
  struct Name {                                                                    \
    T1 f1;                                                                         \
    static constexpr std::string_view kName = #Name;                               \
    static constexpr auto kFields = std::tuple{Field<Name, T1>{#f1, &Name::f1}};   \
    bool operator==(const Name&) const = default;                                  \
  }

// The types are given one by one, since a struct may mix Text and OptionalText. The kFields order
// repeats the declaration order, and it is kFields that decides the order of the encoded bytes.
#define NORV_AUDIT_VARIANT_2(Name, T1, f1, T2, f2)                                                         \
  struct Name {                                                                                            \
    T1 f1;                                                                                                 \
    T2 f2;                                                                                                 \
    static constexpr std::string_view kName = #Name;                                                       \
    static constexpr auto kFields = std::tuple{Field<Name, T1>{#f1, &Name::f1}, Field<Name, T2>{#f2, &Name::f2}}; \
    bool operator==(const Name&) const = default;                                                          \
  }

// Takes no types because all four fields are Text. Arguments given in a wrong order still compile,
// so callers must keep to the declared order.
#define NORV_AUDIT_VARIANT_4(Name, f1, f2, f3, f4)                                                  \
  struct Name {                                                                                     \
    Text f1;                                                                                        \
    Text f2;                                                                                        \
    Text f3;                                                                                        \
    Text f4;                                                                                        \
    static constexpr std::string_view kName = #Name;                                                \
    static constexpr auto kFields = std::tuple{Field<Name, Text>{#f1, &Name::f1}, Field<Name, Text>{#f2, &Name::f2}, \
                                               Field<Name, Text>{#f3, &Name::f3}, Field<Name, Text>{#f4, &Name::f4}}; \
    bool operator==(const Name&) const = default;                                                   \
  }

namespace authentication {
// The user name here belongs to the connection and is separate from Event::user_name; the encoder
// writes both. The port is text like the host, not a number.
NORV_AUDIT_VARIANT_4(Connected, user_name, database, remote_host, remote_port);
NORV_AUDIT_VARIANT_4(Refused, user_name, database, remote_host, remote_port);
}  // namespace authentication
using AuthenticationEvent = std::variant<authentication::Connected, authentication::Refused>;

namespace role {
// The struct stores the text as given and redacts nothing itself, so a password has to be replaced
// before the event is built.
NORV_AUDIT_VARIANT_1(Create, Text, query_text_with_password_redacted);
// As an example of the encoding, Drop{"q"} has kind index 1 and variant index 1. That makes two
// u32 values, a u64 length of 1 and one byte: 17 bytes before the user name and the time.
NORV_AUDIT_VARIANT_1(Drop, Text, query_text);
NORV_AUDIT_VARIANT_1(Rename, Text, query_text);
NORV_AUDIT_VARIANT_1(Alter, Text, query_text_with_password_redacted);
NORV_AUDIT_VARIANT_1(AlterSet, Text, query_text);
NORV_AUDIT_VARIANT_1(AlterDefaultPrivileges, Text, query_text);
// From here to the end of this group the text names a role or a profile, not a statement.
NORV_AUDIT_VARIANT_1(Lockout, Text, role_name);
NORV_AUDIT_VARIANT_1(Unlock, Text, role_name);
NORV_AUDIT_VARIANT_1(ProfileLockout, Text, profile_name);
NORV_AUDIT_VARIANT_1(ProfileUnlock, Text, profile_name);
NORV_AUDIT_VARIANT_1(InvalidPasswordLockout, Text, role_name);
NORV_AUDIT_VARIANT_1(InvalidPasswordAutoUnlock, Text, role_name);
NORV_AUDIT_VARIANT_1(IntegrityViolationLockout, Text, role_name);
}  // namespace role
using RoleEvent = std::variant<role::Create, role::Drop, role::Rename, role::Alter, role::AlterSet,
                               role::AlterDefaultPrivileges, role::Lockout, role::Unlock, role::ProfileLockout,
                               role::ProfileUnlock, role::InvalidPasswordLockout, role::InvalidPasswordAutoUnlock,
                               role::IntegrityViolationLockout>;

namespace grant {
NORV_AUDIT_VARIANT_1(Grant, Text, query_text);
NORV_AUDIT_VARIANT_1(GrantRole, Text, query_text);
NORV_AUDIT_VARIANT_1(Revoke, Text, query_text);
NORV_AUDIT_VARIANT_1(RevokeRole, Text, query_text);
// Carries text already redacted, like the next struct, whereas DropUserMapping takes the plain
// query text.
NORV_AUDIT_VARIANT_1(CreateUserMapping, Text, query_text_with_password_redacted);
NORV_AUDIT_VARIANT_1(AlterUserMapping, Text, query_text_with_password_redacted);
NORV_AUDIT_VARIANT_1(DropUserMapping, Text, query_text);
}  // namespace grant
using GrantEvent = std::variant<grant::Grant, grant::GrantRole, grant::Revoke, grant::RevokeRole,
                                grant::CreateUserMapping, grant::AlterUserMapping, grant::DropUserMapping>;

namespace metadata {
NORV_AUDIT_VARIANT_1(CreateDatabase, Text, name);
// Both names are encoded, old before new. The CSV output shows only the old one, in db_name.
NORV_AUDIT_VARIANT_2(AlterDatabase, Text, old_name, Text, new_name);
NORV_AUDIT_VARIANT_1(DropDatabase, Text, name);
NORV_AUDIT_VARIANT_1(CreateTable, Text, name);
// Has the same fields as AlterDatabase, but its old name lands in the CSV's table_name column.
NORV_AUDIT_VARIANT_2(AlterTable, Text, old_name, Text, new_name);
NORV_AUDIT_VARIANT_1(DropTable, Text, name);
NORV_AUDIT_VARIANT_1(TruncateTable, Text, name);
}  // namespace metadata
using MetadataEvent = std::variant<metadata::CreateDatabase, metadata::AlterDatabase, metadata::DropDatabase,
                                   metadata::CreateTable, metadata::AlterTable, metadata::DropTable,
                                   metadata::TruncateTable>;

namespace integrity {
// Each name can be absent on its own. In the encoding an absent name is a single 0 byte, which
// stays distinct from a present but empty text.
NORV_AUDIT_VARIANT_2(CatalogCheckFailure, OptionalText, dbname, OptionalText, table_name);
// Without a path the failure is reported for files in general; the CSV event name then has no
// quoted path in it.
NORV_AUDIT_VARIANT_1(FileCheckFailure, OptionalText, path);
}  // namespace integrity
using IntegrityEvent = std::variant<integrity::CatalogCheckFailure, integrity::FileCheckFailure>;

namespace config {
// This kind is called Config, but its filter switch is "settings"; see kKinds.
NORV_AUDIT_VARIANT_1(Set, Text, query_text);
NORV_AUDIT_VARIANT_1(AlterSystem, Text, query_text);
NORV_AUDIT_VARIANT_1(AlterDatabaseSet, Text, query_text);
}  // namespace config
using ConfigEvent = std::variant<config::Set, config::AlterSystem, config::AlterDatabaseSet>;

namespace procedure_view {
NORV_AUDIT_VARIANT_1(CreateProcedure, Text, query_text);
NORV_AUDIT_VARIANT_1(AlterProcedure, Text, query_text);
NORV_AUDIT_VARIANT_1(DropProcedure, Text, query_text);
NORV_AUDIT_VARIANT_1(CreateView, Text, query_text);
NORV_AUDIT_VARIANT_1(AlterView, Text, query_text);
NORV_AUDIT_VARIANT_1(DropView, Text, query_text);
// Materialized views have variants of their own after the plain views, so their indexes run from 6
// to 8.
NORV_AUDIT_VARIANT_1(CreateMaterialView, Text, query_text);
NORV_AUDIT_VARIANT_1(AlterMaterialView, Text, query_text);
NORV_AUDIT_VARIANT_1(DropMaterialView, Text, query_text);
}  // namespace procedure_view
using ProcedureViewEvent =
    std::variant<procedure_view::CreateProcedure, procedure_view::AlterProcedure, procedure_view::DropProcedure,
                 procedure_view::CreateView, procedure_view::AlterView, procedure_view::DropView,
                 procedure_view::CreateMaterialView, procedure_view::AlterMaterialView,
                 procedure_view::DropMaterialView>;

namespace instance {
// Nothing but the type tells what happened: the kind part of its encoding is just the two indexes,
// 8 bytes.
NORV_AUDIT_VARIANT_0(ServerStart);
NORV_AUDIT_VARIANT_1(ServerStop, Text, shutdown_state);
}  // namespace instance
using InstanceEvent = std::variant<instance::ServerStart, instance::ServerStop>;

namespace recovery {
NORV_AUDIT_VARIANT_0(RecoveryCrash);
NORV_AUDIT_VARIANT_0(RecoveryArchive);
// Keeps the state as text for a recovery that is neither of the two above, for example "in
// production".
NORV_AUDIT_VARIANT_1(Other, Text, db_state);
}  // namespace recovery
using RecoveryEvent = std::variant<recovery::RecoveryCrash, recovery::RecoveryArchive, recovery::Other>;

namespace dml_retrieve {
// The variant has a single alternative, yet its index 0 is still encoded, so another one can be
// appended without changing the bytes of this one.
NORV_AUDIT_VARIANT_1(Select, Text, query_text);
}  // namespace dml_retrieve
using DmlRetrieveEvent = std::variant<dml_retrieve::Select>;

namespace dml_modify {
// Insert and Update give the same event name in the CSV; their variant indexes keep them apart in
// the encoding.
NORV_AUDIT_VARIANT_1(Insert, Text, query_text);
NORV_AUDIT_VARIANT_1(Update, Text, query_text);
}  // namespace dml_modify
using DmlModifyEvent = std::variant<dml_modify::Insert, dml_modify::Update>;

namespace dml_delete {
NORV_AUDIT_VARIANT_1(Delete, Text, query_text);
// Holds a statement and counts as a delete, unlike metadata::TruncateTable, which holds a table
// name and counts as a metadata change.
NORV_AUDIT_VARIANT_1(Truncate, Text, query_text);
}  // namespace dml_delete
using DmlDeleteEvent = std::variant<dml_delete::Delete, dml_delete::Truncate>;

namespace session {
NORV_AUDIT_VARIANT_1(SetSession, Text, query_text);
NORV_AUDIT_VARIANT_0(ResetSession);
NORV_AUDIT_VARIANT_0(DiscardAll);
}  // namespace session
using SessionEvent = std::variant<session::SetSession, session::ResetSession, session::DiscardAll>;

namespace function {
NORV_AUDIT_VARIANT_1(Create, Text, query_text);
NORV_AUDIT_VARIANT_1(Alter, Text, query_text);
NORV_AUDIT_VARIANT_1(Drop, Text, query_text);
}  // namespace function
using FunctionEvent = std::variant<function::Create, function::Alter, function::Drop>;

namespace index {
// CreateUnique comes first and so has index 0, with plain Create at 1.
NORV_AUDIT_VARIANT_1(CreateUnique, Text, query_text);
NORV_AUDIT_VARIANT_1(Create, Text, query_text);
NORV_AUDIT_VARIANT_1(ReindexIndex, Text, query_text);
NORV_AUDIT_VARIANT_1(ReindexTable, Text, query_text);
NORV_AUDIT_VARIANT_1(Alter, Text, query_text);
NORV_AUDIT_VARIANT_1(Drop, Text, query_text);
}  // namespace index
using IndexEvent = std::variant<index::CreateUnique, index::Create, index::ReindexIndex, index::ReindexTable,
                                index::Alter, index::Drop>;

namespace policy {
// The query comes before the table name. Both are Text, so swapping them compiles and would put
// each in the other's CSV column.
NORV_AUDIT_VARIANT_2(Create, Text, query_text, Text, table_name);
NORV_AUDIT_VARIANT_2(Alter, Text, query_text, Text, table_name);
NORV_AUDIT_VARIANT_2(Drop, Text, query_text, Text, table_name);
}  // namespace policy
using PolicyEvent = std::variant<policy::Create, policy::Alter, policy::Drop>;

// Same shape as FunctionEvent; distinct types keep the two kinds apart.
namespace aggregate {
NORV_AUDIT_VARIANT_1(Create, Text, query_text);
NORV_AUDIT_VARIANT_1(Alter, Text, query_text);
NORV_AUDIT_VARIANT_1(Drop, Text, query_text);
}  // namespace aggregate
using AggregateEvent = std::variant<aggregate::Create, aggregate::Alter, aggregate::Drop>;

#undef NORV_AUDIT_VARIANT_0
#undef NORV_AUDIT_VARIANT_1
#undef NORV_AUDIT_VARIANT_2
#undef NORV_AUDIT_VARIANT_4

// The 17 kinds; the position is the kind's encoding index.
using EventKind = std::variant<AuthenticationEvent, RoleEvent, GrantEvent, MetadataEvent, IntegrityEvent, ConfigEvent,
                               ProcedureViewEvent, InstanceEvent, RecoveryEvent, DmlRetrieveEvent, DmlModifyEvent,
                               DmlDeleteEvent, SessionEvent, FunctionEvent, IndexEvent, PolicyEvent, AggregateEvent>;

inline constexpr std::size_t kKindCount = std::variant_size_v<EventKind>;
// Stops the build when a kind is added or removed, as a reminder to update kKinds. Raising only
// the number is not enough: an array with a missing initializer still compiles, and its last row
// would have an empty name, category 0 and importance Low.
static_assert(kKindCount == 17);

// Wall-clock time since 1970-01-01 00:00:00 UTC, as the system's real-time clock gives it.
struct Timestamp {
  // Signed, so times before 1970 can be held, but encode_event refuses them with
  // time_before_epoch.
  std::int64_t tv_sec = 0;
  std::uint32_t tv_nsec = 0;  // 0 to 999999999
  bool operator==(const Timestamp&) const = default;
};

struct Event {
  EventKind event_kind;
  // No user and an empty user name are different values: the first is encoded as one 0 byte, the
  // second as a 1 byte and a zero length.
  OptionalText user_name;
  Timestamp timestamp;
  bool operator==(const Event&) const = default;
};

// The five importance levels, lowest first; each is a switch of its own, not a threshold.
enum class Importance : std::uint8_t { Low, Medium, High, Critical, Fatal };
// Indexed by the enum's numeric value, so both lists must keep the same order.
inline constexpr std::array<std::string_view, 5> kImportanceNames = {"low", "medium", "high", "critical", "fatal"};

// The filter's 18 category switches, in the filter's order. No kind has "config".
inline constexpr std::array<std::string_view, 18> kCategoryKeys = {
    "authentication", "role",         "grant",      "metadata",   "integrity", "settings",
    "procedure-view", "instance",     "recovery",   "config",     "dml-retrieve", "dml-modify",
    "dml-delete",     "session",      "function",   "index",      "policy",    "aggregate"};

// What each kind is, in kind order: its name, its category switch and its importance.
struct KindInfo {
  std::string_view name;
  std::size_t category;  // index into kCategoryKeys
  Importance importance;
};

// Row order must follow EventKind, because the lookup uses the variant index alone. The category
// numbers match the row numbers up to 8, then run one ahead, since position 9 of kCategoryKeys is
// "config", which no kind uses. DmlRetrieve, for instance, is row 9 with category 10.
inline constexpr std::array<KindInfo, kKindCount> kKinds = {{
    {"Authentication", 0, Importance::Medium},
    {"Role", 1, Importance::Medium},
    {"Grant", 2, Importance::High},
    {"Metadata", 3, Importance::High},
    {"Integrity", 4, Importance::Fatal},
    {"Config", 5, Importance::High},  // the "settings" switch
    {"ProcedureView", 6, Importance::Critical},
    {"Instance", 7, Importance::High},
    {"Recovery", 8, Importance::Medium},
    {"DmlRetrieve", 10, Importance::Low},
    {"DmlModify", 11, Importance::Medium},
    {"DmlDelete", 12, Importance::High},
    {"Session", 13, Importance::Medium},
    {"Function", 14, Importance::Medium},
    {"Index", 15, Importance::Low},
    {"Policy", 16, Importance::High},
    {"Aggregate", 17, Importance::Low},
}};

// The array access is unchecked, so the variant must hold a value; one left valueless by an
// exception has an index far outside the table. The reference points to static data and stays
// valid.
inline const KindInfo& kind_info(const EventKind& kind) { return kKinds[kind.index()]; }
// Goes through the table rather than using the kind index directly: a PolicyEvent has index 15,
// its row says category 16, and that gives "policy", while position 15 would give "index".
inline std::string_view category_key(const EventKind& kind) { return kCategoryKeys[kind_info(kind).category]; }
// The level must be one of the declared enumerators; High has the value 2 and gives "high".
inline std::string_view importance_name(Importance level) { return kImportanceNames[static_cast<std::size_t>(level)]; }

}  // namespace norv::audit::events
