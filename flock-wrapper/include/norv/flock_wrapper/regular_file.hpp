#pragma once

#include <sys/types.h>

#include <string>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"
#include "norv/flock_wrapper/owned_fd.hpp"

namespace norv::flock_wrapper {

// Opens `path` with `flags` (and `mode` when it creates), refusing anything that is not a
// regular file once symbolic links are followed. The open itself never blocks: a FIFO or a
// device would otherwise hold the caller until a peer turns up. The descriptor handed back
// blocks again, as an ordinary file's does. A refused path gives an error that names it and
// what it is ("'/x/audit.csv' is not a regular file but a FIFO").
Result<OwnedFd, IoError> open_regular_file(const std::string& path, int flags, mode_t mode = 0);

}  // namespace norv::flock_wrapper
