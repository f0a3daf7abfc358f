#pragma once

#include <string>

#include "norv/audit/filter/conf.hpp"
#include "norv/audit/filter/error.hpp"
#include "norv/core/result.hpp"
#include "norv/flock_wrapper/flock_file.hpp"

// The filter file under its exclusive lock: changes read it, change the record and rewrite it
// whole while holding the lock, so that concurrent changes from different processes queue.
namespace norv::audit::toml_config {

// The setting norv_audit.toml_file (invalid UTF-8 replaced), or else norv_audit.toml in the
// data directory. Resolved anew at every call, so a reloaded setting applies.
Result<std::string, Error> config_file_path();

// Opens the existing file (never creating it) for reading and writing, and waits for its lock.
Result<flock_wrapper::FlockFileGuard, Error> lock_config_file();

// The record in the file, read from the guard's current position (its start when just locked).
Result<ConfSerialized, Error> config_fetch_locked(flock_wrapper::FlockFileGuard& file);

// Replaces the file's content in place, so the inode and the lock stay the same. A failed
// rewrite puts the previous content back.
Result<void, Error> config_store_locked(flock_wrapper::FlockFileGuard& file, const ConfSerialized& serialized);

}  // namespace norv::audit::toml_config
