// The server's settings: the host's own, with their variables, and placeholders (any name with
// a dot) that modules read with GetConfigOption.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/message_error.hpp"
#include "norv/core/result.hpp"

namespace hostsim {

using ConfigError = MessageError;

// Whether the parent reinitializes after a crashed child (else it stops); read by the parent.
extern bool restart_after_crash;

// Sets DataDir (made absolute).
void set_data_dir(std::string_view path);
std::string config_file_path();

// At server start: the whole file applies, or the start fails with the first problem.
norv::Result<void, ConfigError> load_config_file();
// At a reload: problems are reported, every valid change applies, settings that need a
// restart keep their value.
void reload_config_file();

// One setting by name, as a line of the file would set it.
norv::Result<void, ConfigError> set_setting(std::string_view name, std::string_view value);
// Every setting back to its built-in value, placeholders gone.
void reset_settings();

// The entries of shared_preload_libraries, in order.
std::vector<std::string> preload_library_names();

}  // namespace hostsim
