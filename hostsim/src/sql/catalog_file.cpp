#include "catalog_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "elog/raise.hpp"
#include "host/config.h"
#include "host/elog.h"
#include "host/memory.h"

namespace hostsim::sql {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RoleRow, name, superuser)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DatabaseRow, name, owner)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SchemaRow, name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RelationRow, name, namespace_oid, kind, table, row_type, columns, array_type,
                                   constraint)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Column, name, type)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FunctionRow, name, arg_types, result_type, shape, columns, returns_set, strict,
                                   security_definer, procedure, owner, module, symbol, public_execute,
                                   execute_grantees)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ExtensionRow, name, version, owner)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CatalogState, roles, databases, schemas, relations, functions, extensions)

namespace {

std::optional<std::filesystem::path> catalog_path() {
  if (DataDir == nullptr) return std::nullopt;
  return std::filesystem::path(DataDir) / "global" / "hostsim_catalog.msgpack";
}

}  // namespace

CatalogFileLock::CatalogFileLock() {
  const auto path = catalog_path();
  if (!path) return;
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  // The lock sits on a file of its own because write_catalog_text replaces the catalog file by
  // rename: a lock on the old file would not hold back a session that opens the new one.
  fd_ = ::open((path->string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

CatalogFileLock::~CatalogFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> read_catalog_text() {
  const auto path = catalog_path();
  if (!path) return std::nullopt;
  // Reading needs no lock, since the rename shows a reader either the old file or the new one,
  // whole.
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<StoredCatalog> parse_catalog(const std::string& text) {
  try {
    const auto json = nlohmann::json::from_msgpack(text);
    return StoredCatalog{json.at("catalog").get<CatalogState>(), json.at("next_oid").get<Oid>()};
  } catch (const nlohmann::json::exception& e) {
    const auto path = catalog_path();
    report(WARNING, "catalog file \"%s\" is not usable: %s", path ? path->c_str() : "", e.what());
    return std::nullopt;
  }
}

std::string catalog_text(const CatalogState& catalog, Oid next_oid) {
  // MessagePack keeps names byte for byte, whether or not they are valid UTF-8.
  const auto bytes = nlohmann::json::to_msgpack(nlohmann::json{{"catalog", catalog}, {"next_oid", next_oid}});
  return std::string(bytes.begin(), bytes.end());
}

void write_catalog_text(const std::string& text) {
  const auto path = catalog_path();
  if (!path) return;
  std::error_code error;
  // The process id keeps two sessions from writing the same side file, and staying in the same
  // directory lets the rename replace the catalog in one step.
  const std::filesystem::path aside = path->string() + "." + std::to_string(::getpid());
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out a failed write while the old catalog is still in place; the rename
    // is then skipped.
    if (!out.flush()) error = std::make_error_code(std::errc::io_error);
  }
  if (!error) std::filesystem::rename(aside, *path, error);
  if (error) report(WARNING, "could not write catalog file \"%s\": %s", path->c_str(), error.message().c_str());
}

}  // namespace hostsim::sql
