#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>

#include <fmt/format.h>

#include "host/base.h"

// Backtrace files in the directory "backtrace" of the data directory.
namespace norv::panic {

// (counter << 44) | (thread id << 22) | process id, without masking.
constexpr std::uint64_t backtrace_id(std::uint64_t counter, std::uint64_t thread_id, std::uint64_t process_id) {
  return (counter << 44) | (thread_id << 22) | process_id;
}

// "backtrace-<pid>-<tid>-<counter>".
inline std::string backtrace_file_name(std::uint32_t process_id, std::uint32_t thread_id, std::uint64_t counter) {
  return fmt::format("backtrace-{}-{}-{}", process_id, thread_id, counter);
}

// Cleans the directory, then writes the current stack as a file when the host's settings ask
// for it; the id of the file, or 0 when none was created. Never fails: problems are reported.
std::uint64_t generate_backtrace(int packed_sqlstate, std::optional<std::source_location> where);

}  // namespace norv::panic

// For the host: a backtrace file without a failure location.
extern "C" PGDLLEXPORT std::uint64_t norv_generate_backtrace(int packed_sqlstate);
