#pragma once

#include <string>
#include <vector>

#include "norv/audit/filter/conf.hpp"
#include "norv/audit/filter/error.hpp"
#include "norv/core/result.hpp"
#include "norv/shmem_utils/allocator.hpp"
#include "norv/shmem_utils/rwlock.hpp"

namespace norv::audit::toml_config {

using SharedFilter = shmem::BoxedRwLock<Conf, shmem::ShmemAlloc>;

// The filter every server process shares, set at start-up and kept for the process's lifetime;
// null when start-up (or the last crash restart) could not load one.
SharedFilter* shared_filter() noexcept;

// Start-up's filter step: reads and parses the filter file (without its lock), places the
// filter behind a process-shared lock in an arena of its own and sets shared_filter().
// Gives the unknown keys of the active table; reporting them is the caller's.
Result<std::vector<std::string>, Error> load_shared_filter();

// After a crash restart, in the parent before it forks again: the filter file read again into
// the shared filter, behind a fresh lock (one that a process killed inside it left held).
// A file that cannot be loaded leaves no filter, as at start-up; a later restart that can load
// it again puts the same shared filter back.
Result<std::vector<std::string>, Error> reload_shared_filter();

}  // namespace norv::audit::toml_config
