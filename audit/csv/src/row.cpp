/*
 * Formats one audit event as one CSV record of nine fields, from the id to the importance.
 * append_row first checks the timestamp, then columns_of picks the kind_columns overload for the
 * event's kind, and the resulting columns are appended in fixed order, quoted where needed. The
 * columns are views into the event or static texts, so the event must stay unchanged until the row
 * is complete. Names and types are looked up by variant index, which ties the tables to the order
 * of the alternatives in the event model.
 */
#include "row.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <type_traits>

namespace norv::audit::csv_writer {
namespace {

using namespace events;

// A field's text in pieces, so that composed names need no allocation of their own.
struct Pieces {
  // Five is the longest list used: a connection's name is its outcome, the host, the port and two
  // colons.
  std::array<std::string_view, 5> parts{};
  std::size_t count = 0;

  Pieces() = default;
  Pieces(std::initializer_list<std::string_view> list) {
    // The list must not hold more parts than the array; the count is not checked here.
    for (std::string_view part : list) parts[count++] = part;
  }
};

// The columns after the id and the timestamp; views into the event or static texts.
struct Columns {
  // The only column put together from several pieces; the others are each a single view.
  Pieces event_name;
  std::string_view user_name;
  std::string_view db_name;
  std::string_view table_name;
  std::string_view query_text;
};

// The event_type column, in kind order.
constexpr std::array<std::string_view, kKindCount> kEventTypes = {
    "authentication control",
    "user account management",
    "access attribute management",
    "changing metadata",
    "integrity violation",
    "changing instance settings",
    "procedure and view management",
    "instance start/stop control",
    "information recovery",
    "dml retrieving data",
    "dml modifying data",
    "dml deleting data",
    "user session",
    "function management",
    "index management",
    "rls policy",
    "aggregate functions",
};

// Event names of the kinds whose name depends on the variant alone, in variant order.
template <class Kind>
constexpr auto kNames = nullptr;
// Entries must follow the order of the variant's alternatives. Inserting an alternative in the
// middle means inserting its name at the same place, or all later names shift.
template <>
constexpr std::array<std::string_view, 13> kNames<RoleEvent> = {
    "create role",
    "drop role",
    "alter role rename",
    "alter role",
    "alter role set",
    "alter default privileges",
    "lockout role by admin",
    "unlock role by admin",
    "lockout roles in profile by admin",
    "unlock roles in profile by admin",
    "lockout role login attempts exceeded",
    "auto unlock role after timeout",
    "lockout role due to integrity violation",
};
template <>
constexpr std::array<std::string_view, 7> kNames<GrantEvent> = {
    "grant", "grant role", "revoke", "revoke role", "create user mapping", "alter user mapping", "drop user mapping"};
template <>
constexpr std::array<std::string_view, 7> kNames<MetadataEvent> = {"create database", "alter database", "drop database",
                                                                   "create table",    "alter table",    "drop table",
                                                                   "truncate table"};
template <>
constexpr std::array<std::string_view, 3> kNames<ConfigEvent> = {"set param", "alter system", "alter database set"};
template <>
constexpr std::array<std::string_view, 9> kNames<ProcedureViewEvent> = {
    "create procedure", "alter procedure",          "drop procedure",          "create view",           "alter view",
    "drop view",        "create materialized view", "alter materialized view", "drop materialized view"};
template <>
constexpr std::array<std::string_view, 2> kNames<InstanceEvent> = {"server started", "server stopped"};
template <>
constexpr std::array<std::string_view, 3> kNames<RecoveryEvent> = {"crash recovery initiated",
                                                                   "archive recovery initiated", "recovery initiated"};
template <>
constexpr std::array<std::string_view, 1> kNames<DmlRetrieveEvent> = {"dml retrieving data"};
// Both variants show the same name, but the table still needs an entry for each, as it is read by
// index.
template <>
constexpr std::array<std::string_view, 2> kNames<DmlModifyEvent> = {"dml modifying data", "dml modifying data"};
template <>
constexpr std::array<std::string_view, 2> kNames<DmlDeleteEvent> = {"dml deleting data", "dml deleting data"};
template <>
constexpr std::array<std::string_view, 3> kNames<SessionEvent> = {"user set session", "user reset session",
                                                                  "user discard all"};
template <>
constexpr std::array<std::string_view, 3> kNames<FunctionEvent> = {"create function", "alter function",
                                                                   "drop function"};
template <>
constexpr std::array<std::string_view, 6> kNames<IndexEvent> = {"create unique index", "create index", "reindex index",
                                                                "reindex table",       "alter index",  "drop index"};
template <>
constexpr std::array<std::string_view, 3> kNames<PolicyEvent> = {"create policy", "alter policy", "drop policy"};
template <>
constexpr std::array<std::string_view, 3> kNames<AggregateEvent> = {"create aggregate", "alter aggregate",
                                                                    "drop aggregate"};

template <class Kind>
Pieces variant_name(const Kind& kind) {
  // Catches a missing or surplus name at build time, but not two names in the wrong order. A kind
  // without a table of its own gets the nullptr above and does not compile.
  static_assert(kNames<Kind>.size() == std::variant_size_v<Kind>);
  // For example, the third alternative of GrantEvent has index 2 and gives "revoke".
  return {kNames<Kind>[kind.index()]};
}

// An absent text and an empty one look the same in the file.
std::string_view or_empty(const OptionalText& text) { return text ? std::string_view(*text) : std::string_view(); }

// The query_text column of the kinds whose every variant carries one text, written there.
template <class Kind>
std::string_view only_text(const Kind& kind) {
  return std::visit(
      [](const auto& variant) -> std::string_view {
        using V = std::decay_t<decltype(variant)>;
        // A variant that gains a second field stops the build here, instead of having that field
        // silently left out of the row.
        static_assert(std::tuple_size_v<decltype(V::kFields)> == 1);
        // The field list stores a pointer to the member, so the text is read without knowing the
        // variant's own field name.
        return variant.*(std::get<0>(V::kFields).member);
      },
      kind);
}

template <class Kind>
Columns single_text_columns(const Kind& kind) {
  Columns columns;
  columns.event_name = variant_name(kind);
  columns.query_text = only_text(kind);
  return columns;
}

// The one overload that uses the event's user, as a fallback for the name given in the connection
// attempt.
Columns kind_columns(const AuthenticationEvent& kind, const OptionalText& event_user) {
  return std::visit(
      [&](const auto& variant) {
        constexpr bool connected = std::is_same_v<std::decay_t<decltype(variant)>, authentication::Connected>;
        Columns columns;
        // Host "client" and port "50412" give "connection created:client:50412". Any variant other
        // than Connected is shown as refused.
        columns.event_name = {connected ? "connection created" : "connection refused", ":", variant.remote_host, ":",
                              variant.remote_port};
        // The attempt's own name wins; the event's is used only when that is empty.
        columns.user_name = variant.user_name.empty() ? or_empty(event_user) : std::string_view(variant.user_name);
        columns.db_name = variant.database;
        return columns;
      },
      kind);
}

Columns kind_columns(const MetadataEvent& kind, const OptionalText&) {
  Columns columns;
  columns.event_name = variant_name(kind);
  std::visit(
      [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        constexpr bool database = std::is_same_v<V, metadata::CreateDatabase> ||
                                  std::is_same_v<V, metadata::AlterDatabase> ||
                                  std::is_same_v<V, metadata::DropDatabase>;
        // The name goes to one column and the other stays empty: a database event fills db_name,
        // anything else table_name.
        std::string_view& column = database ? columns.db_name : columns.table_name;
        // A rename is shown under the name the object had.
        if constexpr (requires { variant.old_name; }) {
          column = variant.old_name;
        } else {
          column = variant.name;
        }
      },
      kind);
  return columns;
}

Columns kind_columns(const IntegrityEvent& kind, const OptionalText&) {
  Columns columns;
  // Whatever is not a catalog failure is taken as a file failure below. std::get throws if it is
  // neither, so a new alternative needs its own branch before that.
  if (const auto* catalog = std::get_if<integrity::CatalogCheckFailure>(&kind)) {
    columns.event_name = {"integrity check failure for catalog"};
    columns.db_name = or_empty(catalog->dbname);
    columns.table_name = or_empty(catalog->table_name);
  } else if (const auto& file = std::get<integrity::FileCheckFailure>(kind); file.path) {
    // The quotes round the path are part of the name. The path is viewed in the event, not copied.
    columns.event_name = {"integrity check failure for file '", *file.path, "'"};
  } else {
    columns.event_name = {"integrity check failure for files"};
  }
  return columns;
}

Columns kind_columns(const InstanceEvent& kind, const OptionalText&) {
  Columns columns;
  columns.event_name = variant_name(kind);
  // Only a stop has a text to show; a start leaves the query column empty.
  if (const auto* stop = std::get_if<instance::ServerStop>(&kind)) columns.query_text = stop->shutdown_state;
  return columns;
}

Columns kind_columns(const RecoveryEvent& kind, const OptionalText&) {
  Columns columns;
  columns.event_name = variant_name(kind);
  // The other recoveries are fully described by their name, so only this one adds the database
  // state.
  if (const auto* other = std::get_if<recovery::Other>(&kind)) columns.query_text = other->db_state;
  return columns;
}

Columns kind_columns(const SessionEvent& kind, const OptionalText&) {
  Columns columns;
  columns.event_name = variant_name(kind);
  // A reset or a discard is shown by its name alone.
  if (const auto* set = std::get_if<session::SetSession>(&kind)) columns.query_text = set->query_text;
  return columns;
}

Columns kind_columns(const PolicyEvent& kind, const OptionalText&) {
  Columns columns;
  columns.event_name = variant_name(kind);
  std::visit(
      [&](const auto& variant) {
        // Here every variant must have both members, since the same code is compiled for each.
        columns.table_name = variant.table_name;
        columns.query_text = variant.query_text;
      },
      kind);
  return columns;
}

// Taken by the kinds without an overload above, as an exact non-template match is preferred. A new
// kind ends up here too and compiles only if it has a name table and one text per variant;
// otherwise it needs its own overload.
template <class Kind>
Columns kind_columns(const Kind& kind, const OptionalText&) {
  return single_text_columns(kind);
}

Columns columns_of(const Event& event) {
  // The user name goes to every overload so that one call fits all kinds, though most ignore it.
  Columns columns = std::visit([&](const auto& kind) { return kind_columns(kind, event.user_name); }, event.event_kind);
  // Authentication chose its own user name; every other kind shows the event's.
  if (!std::holds_alternative<AuthenticationEvent>(event.event_kind)) columns.user_name = or_empty(event.user_name);
  return columns;
}

// A comma, a double quote, a carriage return or a line feed. One pass over the text, which
// the compiler vectorizes; find_first_of would search the set once per byte.
bool needs_quotes(std::string_view text) {
  bool found = false;
  // There is no early exit on purpose: a branch out of the loop would hinder the vectorizing.
  for (const char c : text) found |= c == ',' || c == '"' || c == '\r' || c == '\n';
  return found;
}

// Quoted only when it must be.
void append_field(std::string& out, const Pieces& field) {
  bool quoted = false;
  // Decided over all pieces together, because one pair of quotes encloses the whole field. A comma
  // in the host name therefore quotes the entire event name.
  for (std::size_t i = 0; i < field.count; ++i) quoted = quoted || needs_quotes(field.parts[i]);
  if (!quoted) {
    for (std::size_t i = 0; i < field.count; ++i) out.append(field.parts[i]);
    return;
  }
  out.push_back('"');
  for (std::size_t i = 0; i < field.count; ++i) {
    std::string_view rest = field.parts[i];
    // Each pass copies up to and including a quote and then adds a second one, as CSV requires.
    // The text a"b comes out as "a""b" with the enclosing quotes.
    for (std::size_t quote; (quote = rest.find('"')) != std::string_view::npos; rest.remove_prefix(quote + 1)) {
      out.append(rest.substr(0, quote + 1));
      out.push_back('"');
    }
    out.append(rest);
  }
  out.push_back('"');
}

// An empty text adds nothing at all, so the field is just the space between two commas.
void append_field(std::string& out, std::string_view text) { append_field(out, Pieces{text}); }

void append_digits(std::string& out, unsigned value, int width) {
  char digits[10];
  // Fills from the right, which pads with zeros: 7 at width 2 gives "07". The value must fit the
  // width, as higher digits would be dropped, and the width must not exceed the buffer's ten.
  for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  out.append(digits, static_cast<std::size_t>(width));
}

// The last second that a four-digit year can show: 9999-12-31T23:59:59Z.
constexpr std::int64_t kLastSecond = 253402300799;

bool in_range(const Timestamp& timestamp) {
  // These bounds are what makes the fixed widths below sufficient: four digits for the year and
  // nine for the fraction.
  return timestamp.tv_sec >= 0 && timestamp.tv_sec <= kLastSecond && timestamp.tv_nsec <= 999'999'999;
}

// RFC 3339 in UTC; the fraction, as nine digits, only when there is one.
void append_timestamp(std::string& out, const Timestamp& timestamp) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{timestamp.tv_sec}};
  // Splits the count into a date and a time of day. For 86461 seconds the day is 1970-01-02 and 61
  // seconds remain, so the result is 1970-01-02T00:01:01Z.
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  append_digits(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_digits(out, static_cast<unsigned>(time.hours().count()), 2);
  out.push_back(':');
  append_digits(out, static_cast<unsigned>(time.minutes().count()), 2);
  out.push_back(':');
  append_digits(out, static_cast<unsigned>(time.seconds().count()), 2);
  // With 5 nanoseconds the fraction is ".000000005"; a whole second has neither dot nor digits.
  if (timestamp.tv_nsec != 0) {
    out.push_back('.');
    append_digits(out, timestamp.tv_nsec, 9);
  }
  out.push_back('Z');
}

}  // namespace

Result<void, RowError> append_row(std::string& out, std::uint64_t event_id, const Event& event) {
  // Checked before anything is appended, so a refused event leaves the output untouched.
  if (!in_range(event.timestamp)) {
    return err(RowError::timestamp_out_of_range(event.timestamp.tv_sec, event.timestamp.tv_nsec));
  }
  const Columns columns = columns_of(event);
  // The largest 64-bit id has exactly 20 digits, so the conversion cannot run out of room. It
  // writes no terminator, hence the use of the returned end.
  char id[20];
  const auto printed = std::to_chars(id, id + sizeof id, event_id);
  out.append(id, printed.ptr);
  out.push_back(',');
  append_timestamp(out, event.timestamp);
  out.push_back(',');
  append_field(out, columns.event_name);
  out.push_back(',');
  out.append(kEventTypes[event.event_kind.index()]);  // fixed texts that never need quotes
  out.push_back(',');
  append_field(out, columns.user_name);
  out.push_back(',');
  append_field(out, columns.db_name);
  out.push_back(',');
  append_field(out, columns.table_name);
  out.push_back(',');
  // A query may contain line breaks, which stay inside the quotes. One record can thus span
  // several lines, and a reader must not split the file at each line feed.
  append_field(out, columns.query_text);
  out.push_back(',');
  // Appended without a check for quoting, so importance names must stay free of commas, quotes and
  // line breaks.
  out.append(importance_name(kind_info(event.event_kind).importance));
  out.push_back('\n');
  return {};
}

}  // namespace norv::audit::csv_writer
