#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

// Keeping the backtrace directory within its age and count limits.
namespace norv::panic {

using FileTime = std::chrono::system_clock::time_point;
using CreationTimeReader = Result<FileTime, IoError> (*)(const std::filesystem::path& path);

// The creation time of the file (symbolic links followed); an error where the file system
// records none.
Result<FileTime, IoError> read_creation_time(const std::filesystem::path& path);

// Removes the regular files created before now - max_age. Any failure stops at once.
Result<void, IoError> cleanup_by_age(const std::filesystem::path& directory, std::chrono::seconds max_age,
                                     CreationTimeReader creation_time = read_creation_time);

// Keeps the max_count newest entries: of the older ones, the regular files are removed.
Result<void, IoError> cleanup_by_count(const std::filesystem::path& directory, std::size_t max_count,
                                       CreationTimeReader creation_time = read_creation_time);

}  // namespace norv::panic
