#pragma once

#include <string_view>

// The changes of the audit filter that the SQL functions make. Each reads the filter file under
// its exclusive lock, rewrites it and then overwrites the shared filter, still under the file
// lock, so that concurrent changes reach the file and the shared filter in the same order.
// Failures are raised as host ERRORs prepared for the calling entry point.
namespace norv::audit::toml_config::api {

// Sets the switch `name` of the active mode to `value`.
void enable_disable_impl(std::string_view name, bool value);

// Makes "importance" or "events" the active mode; the same mode again re-reads the file.
void toggle_impl(std::string_view mode);

}  // namespace norv::audit::toml_config::api
