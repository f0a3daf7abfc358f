/*
 * Carries a failed open, lock or unlock of a file as a kind, a path and the underlying error. Each
 * factory pairs its kind with one cause type, an IoError for opening and a SystemError for the two
 * lock operations, and message() and source() read these parts back.
 */
#pragma once

#include <string>
#include <variant>

#include "norv/core/error.hpp"

namespace norv::flock_wrapper {

// The failures around a locked file. Only LockFile is produced by locking.
class Error final : public norv::Error {
 public:
  enum class Kind { OpenFile, LockFile, UnlockFile };

  static Error open_file(std::string filename, IoError source);
  static Error lock_file(std::string filename, SystemError source);
  static Error unlock_file(std::string filename, SystemError source);

  Kind kind() const noexcept { return kind_; }
  const std::string& filename() const noexcept { return filename_; }

  std::string message() const override;
  // The pointer refers into this object and must not outlive it.
  const norv::Error* source() const noexcept override;

 private:
  Error(Kind kind, std::string filename, std::variant<IoError, SystemError> source)
      : kind_(kind), filename_(std::move(filename)), source_(std::move(source)) {}

  Kind kind_;
  std::string filename_;
  std::variant<IoError, SystemError> source_;
};

}  // namespace norv::flock_wrapper
