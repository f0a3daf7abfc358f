/*
 * Looks up SQL types by name or object id in one constant table, and prints a Datum according to
 * its type's id. Both lookups scan the table in order and take the first match, so names that are
 * synonyms have to repeat the same id, canonical name and length. A name that is not found gives
 * an absent result, while an id that is not found still gives a usable record.
 */
#include "types.hpp"

#include <array>

#include <fmt/format.h>

#include "varlena.hpp"

namespace hostsim::sql {
namespace {

struct NamedType {
  std::string_view sql_name;
  TypeInfo info;
};

constexpr std::array kTypes{
    NamedType{"text", {kTextOid, "text", -1}},         NamedType{"varchar", {kTextOid, "text", -1}},
    NamedType{"boolean", {kBoolOid, "boolean", 1}},    NamedType{"bool", {kBoolOid, "boolean", 1}},
    NamedType{"integer", {kInt4Oid, "integer", 4}},    NamedType{"int", {kInt4Oid, "integer", 4}},
    NamedType{"int4", {kInt4Oid, "integer", 4}},       NamedType{"bigint", {kInt8Oid, "bigint", 8}},
    NamedType{"int8", {kInt8Oid, "bigint", 8}},        NamedType{"oid", {kOidOid, "oid", 4}},
    NamedType{"bytea", {kByteaOid, "bytea", -1}},      NamedType{"void", {kVoidOid, "void", 0}},
    NamedType{"record", {kRecordOid, "record", 0}},
};

// Doubling the backslash keeps the output unambiguous: a newline byte prints as \x0a, while those
// four characters in the data print as \\x0a. The unsigned loop variable makes bytes from 0x80 up
// compare above 0x7e.
std::string render_bytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c > 0x7e) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::optional<TypeInfo> type_by_name(std::string_view name) {
  for (const auto& t : kTypes) {
    if (t.sql_name == name) return t.info;
  }
  return std::nullopt;
}

TypeInfo type_by_oid(Oid oid) {
  for (const auto& t : kTypes) {
    if (t.info.oid == oid) return t.info;
  }
  return {oid, "unknown", 0};
}

std::string render_value(Oid type, Datum value) {
  switch (type) {
    case kTextOid:
    case kByteaOid:
      return render_bytes(varlena_data(static_cast<const varlena*>(DatumGetPointer(value))));
    case kBoolOid:
      return DatumGetBool(value) ? "t" : "f";
    case kInt4Oid:
      // Reads the low 32 bits as signed, so 0xffffffff prints as -1.
      return std::to_string(static_cast<int32>(value));
    case kInt8Oid:
      return std::to_string(static_cast<int64>(value));
    case kOidOid:
      return std::to_string(DatumGetObjectId(value));
    default:
      return "";
  }
}

}  // namespace hostsim::sql
