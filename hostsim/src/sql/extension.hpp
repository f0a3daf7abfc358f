// CREATE EXTENSION as the host runs it: NAME.control from the extension directory gives the
// version and the module; NAME--VERSION.sql, with MODULE_PATHNAME replaced by the control
// file's module_pathname, runs as the statements of the CREATE EXTENSION.
#pragma once

#include <string_view>

namespace hostsim::sql {

// Where control files and scripts are found (the server's share/extension directory).
void set_extension_dir(std::string_view dir);

// name; the statement's effect in the standard processor
void create_extension(const void* words);

}  // namespace hostsim::sql
