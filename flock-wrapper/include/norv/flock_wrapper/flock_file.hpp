#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"
#include "norv/flock_wrapper/error.hpp"
#include "norv/flock_wrapper/owned_fd.hpp"

namespace norv::flock_wrapper {

// An open file while this process holds the exclusive flock on it. The file is reachable
// only through the guard; dropping the guard unlocks, then closes it.
class FlockFileGuard {
 public:
  FlockFileGuard(FlockFileGuard&&) noexcept = default;
  FlockFileGuard& operator=(FlockFileGuard&& other) noexcept;
  ~FlockFileGuard();

  // Appends the rest of the file to text; the bytes must be UTF-8, else text is unchanged.
  Result<std::size_t, IoError> read_to_string(std::string& text);
  Result<void, IoError> write_all(std::span<const std::byte> bytes);
  Result<void, IoError> write_all(std::string_view text);
  // Moves to an offset from the start of the file.
  Result<std::uint64_t, IoError> seek(std::uint64_t position);
  Result<void, IoError> set_len(std::uint64_t length);

 private:
  friend struct FlockFileExtension;
  explicit FlockFileGuard(OwnedFd file) noexcept : file_(std::move(file)) {}
  void unlock() noexcept;

  OwnedFd file_;
};

struct FlockFileExtension {
  // Waits for an exclusive lock on the whole file. On failure the file is closed and the
  // error names the descriptor's /proc/self/fd path.
  static Result<FlockFileGuard, Error> lock(OwnedFd file);
};

}  // namespace norv::flock_wrapper
