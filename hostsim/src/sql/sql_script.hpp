// A module's SQL script: the CREATE FUNCTION and CREATE PROCEDURE statements that bind its C
// symbols to SQL names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog_state.hpp"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace hostsim::sql {

struct ScriptError final : norv::Error {
  explicit ScriptError(std::string text) : text(std::move(text)) {}
  std::string message() const override { return text; }
  std::string text;
};

// Each declaration, in script order; MODULE_PATHNAME (and "$libdir/NAME") name the module.
// Lines starting with a backslash (psql commands) and "--" comments are skipped.
norv::Result<std::vector<FunctionRow>, ScriptError> parse_sql_script(std::string_view script, std::string_view module);

}  // namespace hostsim::sql
