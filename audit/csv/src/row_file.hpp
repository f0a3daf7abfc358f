#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The last event id given by one output; shared by the files it has open, since a file it
// has left may still hold rows to write out.
struct Numbering {
  std::uint64_t last_event_id = 0;
};

// A CSV file open for appending, with its write buffer.
//
// Several writers may append to one file at once: the worker, and the stop hook of the
// server's parent at an immediate stop. Each takes the file's exclusive flock for every
// write-out and only then gives its buffered rows their final ids: when the file has grown
// since its own last write, another writer has numbered rows in between, so its rows are
// numbered again after the last id now in the file. So no two rows get one id, whatever the
// timing, and the lock is held for one write only, never while rows wait in a buffer, so the
// parent's wait for it stays short.
//
// The file never keeps a cut row of ours: when a write stops part-way (a full disk), the file
// is cut back, still under the lock, to the end of the last whole row written, and the rest
// stays buffered whole. A cut row that a dead process left is cut off when the file is opened.
class RowFile {
 public:
  static constexpr std::size_t kBufferCapacity = 8192;

  RowFile(flock_wrapper::OwnedFd file, std::string path, bool header_pending, std::uint64_t size,
          std::shared_ptr<Numbering> numbering);
  RowFile(RowFile&& other) noexcept;
  RowFile& operator=(RowFile&& other) noexcept;
  // Writes out what is still buffered, ignoring a failure, and closes the file.
  ~RowFile();

  // Puts a row numbered `id` into the buffer, after the header row while that is pending. When
  // the row does not fit beside the buffered ones, those are written out first; if that fails,
  // the row is not taken.
  Result<void, IoError> append_row(std::string_view row, std::uint64_t id);

  // Writes the buffer to the end of the file. What could not be written stays buffered, whole.
  Result<void, IoError> write_out();

  // The rows waiting in the buffer.
  std::size_t buffered_rows() const noexcept { return rows_.size(); }
  // Forgets the buffered rows, giving how many there were.
  std::size_t drop_buffered() noexcept;

  // The largest id that the file holds now.
  std::uint64_t largest_event_id_in_file() const;

 private:
  struct Row {
    std::uint64_t id;
    std::size_t length;
  };

  void release() noexcept;
  void number_after(std::uint64_t last_in_file);
  std::size_t header_length() const noexcept;
  void keep_unwritten(std::uint64_t file_size, std::size_t written);

  flock_wrapper::OwnedFd file_;
  std::string path_;
  std::string buffer_;
  std::vector<Row> rows_;
  bool header_pending_;
  // The buffer starts with a header row not yet written out.
  bool header_buffered_ = false;
  // The file's size after this writer's own last write; another size means another writer.
  std::uint64_t known_size_;
  std::shared_ptr<Numbering> numbering_;
};

// Opens the regular file at `path` for appending, creating it (mode 0600) when it does not
// exist; anything else there (a FIFO, a device, a directory) is refused without waiting for
// it. The header is pending when the file is empty. Never truncates a whole row: another
// writer may be appending to the same file.
struct OpenedFile {
  RowFile rows;
  FileIdentity identity;
};
Result<OpenedFile, Error> open_for_appending(const std::string& path, std::shared_ptr<Numbering> numbering);

}  // namespace norv::audit::csv_writer
