#pragma once

#include <string>
#include <vector>

#include "norv/audit/filter/error.hpp"
#include "norv/core/result.hpp"

// What the host's loading and unloading of the library does, step by step.
namespace norv::audit {

void start_up();
void shut_down();

// The filter step's warnings, at start-up and after a crash restart alike: a filter that could
// not be loaded, or the unknown keys of the one that was.
void report_filter_load(Result<std::vector<std::string>, toml_config::Error> unknown_keys);

}  // namespace norv::audit
