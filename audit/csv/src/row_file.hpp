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
#include "stem_files.hpp"

namespace norv::audit::csv_writer {

// The last event id given by one output; shared by the files it has open, since a file it
// has left may still hold rows to write out.
struct Numbering {
  std::uint64_t last_event_id = 0;
};

// A CSV file open for appending, with its write buffer.
//
// Several writers may append to the files of one stem at once: the worker, and the stop hook
// of the server's parent at an immediate stop, maybe in the next period's file while the
// worker still writes the last one. Each takes the stem's lock, then the file's exclusive
// flock, for every write-out and only then gives its buffered rows their final ids: when its
// file has grown since its own last write, or another file of the stem holds a larger id,
// another writer has numbered rows in between, so its rows are numbered again after the
// largest id now in the stem. So no two rows get one id, whatever the timing, and the locks
// are held for one write only, never while rows wait in a buffer, so the parent's wait for
// them stays short.
//
// The file never keeps a cut row of ours: when a write stops part-way (a full disk), the file
// is cut back, still under the lock, to the end of the last whole row written, and the rest
// stays buffered whole. A cut row that a dead process left is cut off when the file is opened.
class RowFile {
 public:
  static constexpr std::size_t kBufferCapacity = 8192;

  RowFile(flock_wrapper::OwnedFd file, FileIdentity identity, std::string path, StemFiles stem, bool header_pending,
          std::uint64_t size, std::shared_ptr<Numbering> numbering);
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
  // The largest id that the file and every other file of its stem hold now: where a new
  // writer resumes the numbering. In a ring of rotated files the current one may be older
  // than the others (the server was down when its turn came), so every file counts. A file
  // that cannot be read or holds no id is passed over, so that no id in use is handed out
  // again; a directory that cannot be opened leaves the file's own id.
  std::uint64_t largest_event_id_in_stem();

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
  FileIdentity identity_;
  std::string path_;
  StemFiles stem_;
  std::string buffer_;
  std::vector<Row> rows_;
  bool header_pending_;
  // The buffer starts with a header row not yet written out.
  bool header_buffered_ = false;
  // The file's size after this writer's own last write; another size means another writer.
  std::uint64_t known_size_;
  std::shared_ptr<Numbering> numbering_;
};

// Opens the regular file at `path`, one of the files of `base_path`'s stem, for appending,
// creating it (mode 0600) when it does not exist; anything else there (a FIFO, a device, a
// directory) is refused without waiting for it. The header is pending when the file is empty.
// Never truncates a whole row: another writer may be appending to the same file.
Result<RowFile, Error> open_for_appending(const std::string& path, std::string_view base_path,
                                          std::shared_ptr<Numbering> numbering);

}  // namespace norv::audit::csv_writer
