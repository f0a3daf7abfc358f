// The catalog changes of function declarations, announced as the host does.
#pragma once

#include <vector>

#include "sql_script.hpp"
#include "utility.hpp"

namespace hostsim::sql {

// The utility statements of a parsed script, palloc'd; they point into `parsed`.
Statement* script_statement_list(const std::vector<ScriptStatement>& parsed);

// A FunctionRow of the script being installed: its module and symbol are checked (the module
// is loaded), the row is added (a declaration of the same name and argument count replaced, by
// its owner or a superuser only, keeping its owner and privileges),
// announced to object_access_hook and to FunctionCreate_hook with the statement's source.
void install_function(const void* function_row);
// name; only the owner or a superuser drops it
void drop_function(const void* words);

}  // namespace hostsim::sql
