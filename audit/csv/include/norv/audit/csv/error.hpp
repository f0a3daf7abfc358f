/*
 * Describes failed writes of audit rows in two layers. RowError tells why an event cannot be
 * turned into a row; Error adds the file's path and the step that failed to either a RowError or
 * an IoError. Private constructors leave the named factories as the way to build one, which keeps
 * each kind with the cause types that belong to it. The cause stays out of the outer message and
 * is reached through source().
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "norv/core/error.hpp"

namespace norv::audit::csv_writer {

// Why one event cannot become a row at all, whatever the file does.
class RowError final : public norv::Error {
 public:
  enum class Kind { TimestampOutOfRange, IdsUsedUp };

  static RowError timestamp_out_of_range(std::int64_t seconds, std::uint32_t nanoseconds) noexcept {
    return RowError(Kind::TimestampOutOfRange, seconds, nanoseconds);
  }
  // This kind has no timestamp, so zeros fill the fields and message() does not print them.
  static RowError ids_used_up() noexcept { return RowError(Kind::IdsUsedUp, 0, 0); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const override;

 private:
  RowError(Kind kind, std::int64_t seconds, std::uint32_t nanoseconds) noexcept
      : kind_(kind), seconds_(seconds), nanoseconds_(nanoseconds) {}

  Kind kind_;
  // Kept as the event gave them, so they may be negative or exceed a second's nanoseconds.
  std::int64_t seconds_;
  std::uint32_t nanoseconds_;
};

// The failures of the CSV output; each names the file and carries its cause.
class Error final : public norv::Error {
 public:
  enum class Kind { Open, Flush, FileStatus, Store };

  static Error open(std::string path, IoError cause) { return Error(Kind::Open, std::move(path), std::move(cause)); }
  static Error flush(std::string path, IoError cause) { return Error(Kind::Flush, std::move(path), std::move(cause)); }
  static Error file_status(std::string path, IoError cause) {
    return Error(Kind::FileStatus, std::move(path), std::move(cause));
  }
  static Error store(std::string path, IoError cause) { return Error(Kind::Store, std::move(path), std::move(cause)); }
  // Store is the one kind with two possible causes: the file did not take the row, or the row
  // could not be made.
  static Error store(std::string path, RowError cause) { return Error(Kind::Store, std::move(path), cause); }

  Kind kind() const noexcept { return kind_; }
  const std::string& path() const noexcept { return path_; }

  std::string message() const override;
  const norv::Error* source() const noexcept override;

 private:
  Error(Kind kind, std::string path, std::variant<IoError, RowError> cause)
      : kind_(kind), path_(std::move(path)), cause_(std::move(cause)) {}

  Kind kind_;
  std::string path_;
  // Held by value: the pointer from source() leads into this object and must not outlive it.
  std::variant<IoError, RowError> cause_;
};

}  // namespace norv::audit::csv_writer
