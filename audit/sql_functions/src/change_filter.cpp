#include "norv/audit/sql_functions/change_filter.hpp"

#include <algorithm>
#include <chrono>

#include "module_path.hpp"
#include "norv/audit/filter/file_access.hpp"
#include "norv/audit/filter/shared_filter.hpp"
#include "norv/core/bounded_wait.hpp"

namespace norv::audit::toml_config::api {
namespace {

using bindings::elog::Level;
using bindings::elog::raise_error;
using bindings::elog::report;
using bindings::elog::Site;

// The file stays locked until the guard goes, here or when an ERROR unwinds past it.
struct LockedRecord {
  flock_wrapper::FlockFileGuard file;
  ConfSerialized record;
};

// Locks before reading, so the record handed back is still what the file says when store writes
// it; a read ahead of the lock could miss another session's change and overwrite it.
LockedRecord lock_and_fetch() {
  Result<flock_wrapper::FlockFileGuard, Error> file = lock_config_file();
  if (!file) raise_error(Site(kModulePath), "Unable to lock config file: {}", file.error().message());
  Result<ConfSerialized, Error> record = config_fetch_locked(*file);
  if (!record) raise_error(Site(kModulePath), "Unable to parse config file: {}", record.error().message());
  return {std::move(file).value(), std::move(record).value()};
}

void store(LockedRecord& locked) {
  if (Result<void, Error> stored = config_store_locked(locked.file, locked.record); !stored) {
    raise_error(Site(kModulePath), "Unable to write config file: {}", stored.error().message());
  }
}

// The whole filter at once, so a decision sees the old one or the new one. The write lock is
// taken while the file lock is held, always in this order. A lock that stays held for the whole
// bound belongs to a process that died in it; the file already holds the change, which the
// crash restart that follows reads.
void publish(const Conf& conf) {
  SharedFilter* filter = shared_filter();
  if (filter == nullptr) raise_error(Site(kModulePath), "No audit config is active");
  auto locked = filter->try_write_for(shared_wait_limit());
  if (!locked) {
    raise_error(Site(kModulePath),
                "Unable to change the active audit config: its lock stayed held for {} ms; the config file is "
                "changed and takes effect at the next change or server restart",
                std::chrono::duration_cast<std::chrono::milliseconds>(shared_wait_limit()).count());
  }
  **locked = conf;
}

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  // Exact comparison: "Role" does not match "role".
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void enable_disable_impl(std::string_view name, bool value) {
  LockedRecord locked = lock_and_fetch();
  if (locked.record.use_importance) {
    if (!is_one_of(name, events::kImportanceNames)) {
      raise_error(Site(kModulePath), "Invalid argument for current audit config mode (IMPORTANCE)");
    }
    // A switch the file does not list yet is added here; one it lists is overwritten.
    locked.record.importance.insert_or_assign(std::string(name), value);
  } else {
    if (!is_one_of(name, events::kCategoryKeys)) {
      raise_error(Site(kModulePath), "Invalid argument for current audit config mode (EVENTS)");
    }
    locked.record.events.insert_or_assign(std::string(name), value);
  }
  store(locked);
  // Unknown keys stay in the file; only toggling warns about them.
  publish(parse(locked.record).conf);
}

void toggle_impl(std::string_view mode) {
  std::vector<std::string> unknown_keys;
  bool to_importance = false;
  {
    LockedRecord locked = lock_and_fetch();
    if (mode != "importance" && mode != "events") {
      raise_error(Site(kModulePath), "Invalid argument: use 'importance' or 'events' filter!");
    }
    to_importance = mode == "importance";
    // Asking for the active mode only warns: the store and publish below still run, which brings
    // hand edits of the file into the shared filter.
    if (to_importance == locked.record.use_importance) {
      report(Level::Warning, Site(kModulePath), "{}",
             to_importance ? "IMPORTANCE filter is already used!" : "EVENTS filter is already used!");
    }
    locked.record.use_importance = to_importance;
    store(locked);
    ParsedConf parsed = parse(locked.record);
    publish(parsed.conf);
    unknown_keys = std::move(parsed.unknown_keys);
  }
  for (const std::string& key : unknown_keys) {
    report(Level::Warning, Site(kModulePath), "Unknown audit config field: '{}'", key);
  }
  report(Level::Log, Site(kModulePath), "Succesfully switched audit config mode to {} mode",
         to_importance ? "IMPORTANCE" : "EVENTS");
}

}  // namespace norv::audit::toml_config::api
