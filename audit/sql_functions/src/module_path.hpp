/*
 * Holds the module name that the SQL functions' reports carry as origin.
 */
#pragma once

#include "norv/host_bindings/elog.hpp"

namespace norv::audit::toml_config::api {

inline constexpr bindings::elog::ModulePath kModulePath = "norv_audit::toml_config::api";

}  // namespace norv::audit::toml_config::api
