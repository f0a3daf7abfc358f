// A module's SQL script: the CREATE FUNCTION and CREATE PROCEDURE statements that bind its C
// symbols to SQL names, and the GRANT and REVOKE statements that say who may execute them.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog_state.hpp"
#include "privileges.hpp"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace hostsim::sql {

struct ScriptError final : norv::Error {
  explicit ScriptError(std::string text) : text(std::move(text)) {}
  std::string message() const override { return text; }
  std::string text;
};

using ScriptStatement = std::variant<FunctionRow, PrivilegeChange>;

// Each statement, in script order; MODULE_PATHNAME (and "$libdir/NAME") name the module.
// Lines starting with a backslash (psql commands) and "--" comments are skipped.
norv::Result<std::vector<ScriptStatement>, ScriptError> parse_sql_script(std::string_view script,
                                                                         std::string_view module);

// One GRANT or REVOKE statement, as a session gives it.
norv::Result<PrivilegeChange, ScriptError> parse_privilege_statement(std::string_view statement);

}  // namespace hostsim::sql
