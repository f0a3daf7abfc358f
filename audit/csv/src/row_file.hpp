#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "norv/audit/csv/error.hpp"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"
#include "norv/flock_wrapper/owned_fd.hpp"

namespace norv::audit::csv_writer {

// Which file an open descriptor is, whatever path led to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A CSV file open for appending, with its write buffer. Rows enter the buffer whole and
// leave it whole: every write(2) in append mode carries whole rows only, so another writer
// appending to the same file at the same time never lands inside one of our rows.
class RowFile {
 public:
  static constexpr std::size_t kBufferCapacity = 8192;

  RowFile(flock_wrapper::OwnedFd file, bool header_pending);
  RowFile(RowFile&& other) noexcept;
  RowFile& operator=(RowFile&& other) noexcept;
  // Writes out what is still buffered, ignoring a failure, and closes the file.
  ~RowFile();

  // Puts a row into the buffer, after the header row while that is pending. When the row
  // does not fit beside the buffered ones, those are written out first; if that fails, the
  // row is not taken.
  Result<void, IoError> append_row(std::string_view row);

  // Writes the buffer to the end of the file. What could not be written stays buffered.
  Result<void, IoError> write_out();

 private:
  void release() noexcept;

  flock_wrapper::OwnedFd file_;
  std::string buffer_;
  bool header_pending_;
  // The buffer starts with a header row not yet written out.
  bool header_buffered_ = false;
};

// Opens the file at `path` for appending, creating it (mode 0600) when it does not exist.
// The header is pending when the file is empty. Never truncates: another writer may be
// appending to the same file.
struct OpenedFile {
  RowFile rows;
  FileIdentity identity;
};
Result<OpenedFile, Error> open_for_appending(const std::string& path);

}  // namespace norv::audit::csv_writer
