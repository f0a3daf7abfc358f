// The value types the host's SQL functions take and return, by name and object id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/base.h"

namespace hostsim::sql {

constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kOidOid = 26;
constexpr Oid kRecordOid = 2249;
constexpr Oid kVoidOid = 2278;

struct TypeInfo {
  Oid oid;
  std::string_view name;
  int length;  // bytes of a by-value type, -1 for a variable-length one, 0 for void and record
};

// By SQL name ("text", "boolean", "integer", ...); absent for a type the host does not know.
std::optional<TypeInfo> type_by_name(std::string_view name);
TypeInfo type_by_oid(Oid oid);

// The value as the host prints it in a result row: text as is (a backslash and every byte
// outside printable ASCII escaped as \\ and \xNN), booleans as t or f, numbers in decimal.
std::string render_value(Oid type, Datum value);

}  // namespace hostsim::sql
