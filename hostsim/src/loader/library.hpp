// Loading modules: dlopen with immediate binding, the magic record checked, then _PG_init.
#pragma once

#include <string>
#include <string_view>

namespace hostsim {

// Where modules are found by their bare name.
void set_library_dir(std::string_view dir);

// Loads the module once per process (a later load of the same file does nothing). Raises
// ERROR when it cannot be opened or its magic record does not match this server; an ERROR
// of _PG_init passes through to the caller's handler.
void load_library(const char* name);
// Calls the module's _PG_fini; the module stays mapped, since others may still point into it.
void unload_library(const char* name);
// The address of a function of a module, loading the module first; raises ERROR when absent.
void* load_external_function(const char* library, const char* function);

// True while the parent loads shared_preload_libraries: background workers register only then.
bool preloading_libraries();
void load_preload_libraries();

}  // namespace hostsim
