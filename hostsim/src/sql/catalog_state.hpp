// The host's catalog: roles, databases, schemas, relations, functions (with who may execute
// them) and extensions, in three versions.
// The working version is what the current command has made of it (the self snapshot), the
// command-start version what it was before the command (the catalog snapshot), and the
// committed version what an abort returns to.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base.h"
#include "tuples.hpp"

namespace hostsim::sql {

constexpr Oid kBootstrapSuperuserId = 10;
constexpr Oid kPgCatalogNamespace = 11;
constexpr Oid kPublicNamespace = 2200;
constexpr Oid kToastNamespace = 99;

struct RoleRow {
  std::string name;
  bool superuser = false;

  bool operator==(const RoleRow&) const = default;
};

struct DatabaseRow {
  std::string name;  // up to all 64 bytes of the name field
  Oid owner = kBootstrapSuperuserId;

  bool operator==(const DatabaseRow&) const = default;
};

struct SchemaRow {
  std::string name;

  bool operator==(const SchemaRow&) const = default;
};

struct RelationRow {
  std::string name;
  Oid namespace_oid = kPublicNamespace;
  char kind = 'r';          // 'r' table, 'i' index, 't' TOAST table
  Oid table = InvalidOid;   // the table of an index, or of a TOAST table
  Oid row_type = InvalidOid;
  std::vector<std::string> columns;
  Oid array_type = InvalidOid;  // of the row type
  Oid constraint = InvalidOid;  // the constraint an index backs (a primary key)

  bool operator==(const RelationRow&) const = default;
};

enum class ResultShape { Scalar, Row, Record };

struct FunctionRow {
  std::string name;
  std::vector<Oid> arg_types;
  Oid result_type = 0;       // the scalar type, or record for a row
  ResultShape shape = ResultShape::Scalar;
  std::vector<Column> columns;  // of a declared row
  bool returns_set = false;
  bool strict = false;
  bool security_definer = false;
  bool procedure = false;
  Oid owner = kBootstrapSuperuserId;
  std::string module;
  std::string symbol;
  // Who else may EXECUTE it: the owner and superusers always may.
  bool public_execute = true;
  std::set<Oid> execute_grantees;

  bool operator==(const FunctionRow&) const = default;
};

// An extension that CREATE EXTENSION made: the version its script installed, and its owner.
struct ExtensionRow {
  std::string name;
  std::string version;
  Oid owner = kBootstrapSuperuserId;

  bool operator==(const ExtensionRow&) const = default;
};

struct CatalogState {
  std::map<Oid, RoleRow> roles;
  std::map<Oid, DatabaseRow> databases;
  std::map<Oid, SchemaRow> schemas;
  std::map<Oid, RelationRow> relations;
  std::map<Oid, FunctionRow> functions;
  std::map<Oid, ExtensionRow> extensions;

  bool operator==(const CatalogState&) const = default;
};

CatalogState& working_catalog();
const CatalogState& command_start_catalog();

// Edges of commands and transactions. A transaction starts from the catalog other sessions
// committed last; a commit shares its changes with them.
void catalog_transaction_begin();
void catalog_command_begin();
void catalog_commit();
void catalog_abort();

// A fresh object id; ids are never handed out twice, not even after an abort.
Oid new_object_id();

// Name look-ups in the working catalog.
template <class Row>
std::optional<Oid> find_by_name(const std::map<Oid, Row>& rows, std::string_view name) {
  for (const auto& [oid, row] : rows) {
    if (row.name == name) return oid;
  }
  return std::nullopt;
}

}  // namespace hostsim::sql
