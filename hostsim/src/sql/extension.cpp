#include "extension.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "announce.hpp"
#include "catalog_state.hpp"
#include "ddl.hpp"
#include "elog/raise.hpp"
#include "extension_control.hpp"
#include "functions_ddl.hpp"
#include "host/catalog.h"
#include "host/elog.h"
#include "host/memory.h"
#include "host/session.h"
#include "palloc_text.hpp"
#include "privileges.hpp"
#include "sql_script.hpp"
#include "utility.hpp"

namespace hostsim::sql {
namespace {

constexpr int kUndefinedObject = MAKE_SQLSTATE('4', '2', '7', '0', '4');
constexpr int kDuplicateObject = MAKE_SQLSTATE('4', '2', '7', '1', '0');
constexpr int kInsufficientPrivilege = MAKE_SQLSTATE('4', '2', '5', '0', '1');
constexpr int kUndefinedFile = MAKE_SQLSTATE('5', '8', 'P', '0', '1');
constexpr int kSyntaxError = MAKE_SQLSTATE('4', '2', '6', '0', '1');
constexpr int kConfigFileError = MAKE_SQLSTATE('F', '0', '0', '0', '0');

// Set before any server process is forked, so every backend inherits it.
char extension_dir[4096] = ".";

// The statements of the script being run; its statements point into them until the next.
std::vector<ScriptStatement>& extension_statements() {
  static std::vector<ScriptStatement> statements;
  return statements;
}

// What the control file says, in palloc'd texts, so that nothing with a destructor is live
// when a report long-jumps.
struct Control {
  const char* version;
  const char* module_pathname;  // "MODULE_PATHNAME" when the file names none
  bool superuser;
};

const char* file_in_dir(const char* name, const char* suffix) {
  return palloc_copy(std::string(extension_dir) + "/" + name + suffix);
}

// Fills the control; the parse error's text, palloc'd, when the file is malformed.
const char* parse_control(const char* text, const char* path, Control& control) {
  auto parsed = parse_extension_control(text, path);
  if (!parsed) return palloc_copy(parsed.error().message());
  if (parsed->default_version.empty()) {
    return palloc_copy("parameter \"default_version\" must be set in file \"" + std::string(path) + "\"");
  }
  control.version = palloc_copy(parsed->default_version);
  control.module_pathname =
      palloc_copy(parsed->module_pathname.empty() ? std::string("MODULE_PATHNAME") : parsed->module_pathname);
  control.superuser = parsed->superuser;
  return nullptr;
}

// The script with every MODULE_PATHNAME replaced, palloc'd.
const char* with_module_pathname(const char* script, const char* module_pathname) {
  std::string text(script);
  constexpr std::string_view placeholder = "MODULE_PATHNAME";
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + std::strlen(module_pathname))) {
    text.replace(at, placeholder.size(), module_pathname);
  }
  return palloc_copy(text);
}

// Parses the script into extension_statements(); the parse error's text, palloc'd.
const char* parse_script(const char* script, const char* module_pathname) {
  auto parsed = parse_sql_script(script, module_pathname);
  if (!parsed) return palloc_copy(parsed.error().message());
  extension_statements() = std::move(*parsed);
  return nullptr;
}

[[noreturn]] void not_available(const char* name, const char* path, int error) {
  if (errstart(ERROR, nullptr)) {
    errcode(kUndefinedObject);
    errmsg("extension \"%s\" is not available", name);
    errdetail("Could not open extension control file \"%s\": %s.", path, std::strerror(error));
    errhint("The extension must first be installed on the system where PostgreSQL is running.");
    errfinish(__FILE_NAME__, __LINE__, nullptr);
  }
  raise_panic("an ERROR report returned");
}

}  // namespace

void set_extension_dir(std::string_view dir) {
  std::snprintf(extension_dir, sizeof extension_dir, "%.*s", static_cast<int>(dir.size()), dir.data());
}

void create_extension(const void* arg) {
  const char* name = static_cast<const Words*>(arg)->items[0];
  if (find_by_name(working_catalog().extensions, name)) {
    raise_error(kDuplicateObject, "extension \"%s\" already exists", name);
  }
  const char* control_path = file_in_dir(name, ".control");
  const char* control_text = palloc_file_text(control_path);
  if (control_text == nullptr) not_available(name, control_path, errno);
  Control control{};
  if (const char* error = parse_control(control_text, control_path, control)) {
    raise_error(kConfigFileError, "%s", error);
  }
  if (control.superuser && !is_superuser(GetUserId())) {
    if (errstart(ERROR, nullptr)) {
      errcode(kInsufficientPrivilege);
      errmsg("permission denied to create extension \"%s\"", name);
      errhint("Must be superuser to create this extension.");
      errfinish(__FILE_NAME__, __LINE__, nullptr);
    }
  }
  const char* script_path = file_in_dir(name, (std::string("--") + control.version + ".sql").c_str());
  const char* script = palloc_file_text(script_path);
  if (script == nullptr) {
    raise_error(kUndefinedFile, "could not open file \"%s\" for reading: %s", script_path, std::strerror(errno));
  }
  script = with_module_pathname(script, control.module_pathname);
  if (const char* error = parse_script(script, control.module_pathname)) raise_error(kSyntaxError, "%s", error);

  const Oid oid = new_object_id();
  working_catalog().extensions[oid] = ExtensionRow{name, control.version, GetUserId()};
  announce_create(ExtensionRelationId, oid);
  const int count = static_cast<int>(extension_statements().size());
  Statement* statements = script_statement_list(extension_statements());
  if (count > 0) run_as_query({script, statements, count});
}

}  // namespace hostsim::sql
