#include "row_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "norv/audit/csv/csv_reader.hpp"
#include "norv/flock_wrapper/bounded_lock.hpp"
#include "norv/flock_wrapper/regular_file.hpp"
#include "norv/host_bindings/elog.hpp"
#include "row.hpp"

namespace norv::audit::csv_writer {
namespace {

namespace elog = bindings::elog;
using flock_wrapper::BoundedLock;

// How long a write-out waits for another writer's locks. The holders keep them for one write,
// so running out means a holder is stuck; the parent's stop hook must not wait longer than
// this, nor the worker, which must go on seeing its signals. The rows then stay buffered.
constexpr std::chrono::milliseconds kLockWait{1000};

// Writes the whole text, or as much as the file takes before an error.
Result<void, IoError> write_all(int fd, std::string_view text, std::size_t& written) {
  written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<std::uint64_t> size_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

IoError lock_failure(flock_wrapper::Error error) {
  return IoError::other(std::make_shared<flock_wrapper::Error>(std::move(error)));
}

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// A process that died in the middle of a write (killed, or its disk full) may have left part
// of a row at the end. The next row must start a record of its own, so the part is cut off:
// ending it with a line feed instead would leave a record of fewer fields, or an open quote
// that swallows every later row. Done only while no other writer holds the file's lock, since
// a live writer cuts back its own part itself.
void cut_off_a_cut_row(int fd, const std::string& path) {
  auto lock = BoundedLock::acquire(fd, path, std::chrono::milliseconds(0));
  if (!lock) return;
  const std::optional<std::uint64_t> size = size_of(fd);
  if (!size || *size == 0 || csv_reader::last_record_from_end(fd)) return;
  csv_reader::LargestIdScanner scanner;
  char buffer[8192];
  for (std::uint64_t at = 0; at < *size;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    scanner.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  const std::uint64_t whole = scanner.whole_records_end();
  if (whole == *size || ::ftruncate(fd, static_cast<off_t>(whole)) != 0) return;
  elog::report(elog::Level::Warning, elog::Site("norv_audit::csv_writer"),
               "norv_audit: the CSV file {} ended in a cut row; its last {} bytes were removed", path, *size - whole);
}

}  // namespace

RowFile::RowFile(flock_wrapper::OwnedFd file, FileIdentity identity, std::string path, StemFiles stem,
                 bool header_pending, std::uint64_t size, std::shared_ptr<Numbering> numbering)
    : file_(std::move(file)),
      identity_(identity),
      path_(std::move(path)),
      stem_(std::move(stem)),
      header_pending_(header_pending),
      known_size_(size),
      numbering_(std::move(numbering)) {
  buffer_.reserve(kBufferCapacity);
}

RowFile::RowFile(RowFile&& other) noexcept
    : file_(std::move(other.file_)),
      identity_(other.identity_),
      path_(std::move(other.path_)),
      stem_(std::move(other.stem_)),
      buffer_(std::exchange(other.buffer_, {})),
      rows_(std::exchange(other.rows_, {})),
      header_pending_(other.header_pending_),
      header_buffered_(other.header_buffered_),
      known_size_(other.known_size_),
      numbering_(std::move(other.numbering_)) {}

RowFile& RowFile::operator=(RowFile&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    identity_ = other.identity_;
    path_ = std::move(other.path_);
    stem_ = std::move(other.stem_);
    buffer_ = std::exchange(other.buffer_, {});
    rows_ = std::exchange(other.rows_, {});
    header_pending_ = other.header_pending_;
    header_buffered_ = other.header_buffered_;
    known_size_ = other.known_size_;
    numbering_ = std::move(other.numbering_);
  }
  return *this;
}

RowFile::~RowFile() { release(); }

void RowFile::release() noexcept {
  if (file_.get() >= 0) (void)write_out();
  file_ = flock_wrapper::OwnedFd(-1);
  buffer_.clear();
  rows_.clear();
}

std::size_t RowFile::header_length() const noexcept { return header_buffered_ ? kHeaderRow.size() : 0; }

Result<void, IoError> RowFile::append_row(std::string_view row, std::uint64_t id) {
  const std::size_t needed = row.size() + (header_pending_ ? kHeaderRow.size() : 0);
  std::string renumbered;
  if (!buffer_.empty() && buffer_.size() + needed > kBufferCapacity) {
    const std::uint64_t last_before = numbering_->last_event_id;
    if (auto written = write_out(); !written) return written;
    // The row was numbered before the buffered ones moved up; it moves with them.
    if (const std::uint64_t shift = numbering_->last_event_id - last_before; shift != 0) {
      id += shift;
      renumbered = std::to_string(id);
      renumbered.append(row.substr(row.find(',')));
      row = renumbered;
    }
  }
  if (header_pending_) {
    // The header goes out only together with the first row.
    buffer_.append(kHeaderRow);
    header_pending_ = false;
    header_buffered_ = true;
  }
  buffer_.append(row);
  rows_.push_back(Row{id, row.size()});
  return {};
}

std::size_t RowFile::drop_buffered() noexcept {
  const std::size_t dropped = rows_.size();
  buffer_.clear();
  rows_.clear();
  // A header that went with the dropped rows goes with the next row instead.
  if (header_buffered_) header_pending_ = true;
  header_buffered_ = false;
  return dropped;
}

std::uint64_t RowFile::largest_event_id_in_file() const { return csv_reader::largest_event_id_of_file(file_.get()); }

std::uint64_t RowFile::largest_event_id_in_stem() {
  return std::max(largest_event_id_in_file(), stem_.largest_id_beside(identity_));
}

void RowFile::number_after(std::uint64_t last_in_file) {
  if (rows_.empty() || rows_.front().id > last_in_file) return;
  const std::uint64_t shift = last_in_file - rows_.front().id + 1;
  // Past the last id nothing can be numbered; those rows keep theirs and the file decides.
  if (numbering_->last_event_id > std::numeric_limits<std::uint64_t>::max() - shift) return;
  std::string renumbered;
  renumbered.reserve(buffer_.size() + 20 * rows_.size());
  renumbered.append(buffer_, 0, header_length());
  std::size_t at = header_length();
  for (Row& row : rows_) {
    const std::string_view text = std::string_view(buffer_).substr(at, row.length);
    at += row.length;
    row.id += shift;
    char digits[20];
    const auto printed = std::to_chars(std::begin(digits), std::end(digits), row.id);
    renumbered.append(digits, printed.ptr);
    renumbered.append(text.substr(text.find(',')));
    row.length = static_cast<std::size_t>(printed.ptr - digits) + text.size() - text.find(',');
  }
  buffer_ = std::move(renumbered);
  numbering_->last_event_id += shift;
}

Result<void, IoError> RowFile::write_out() {
  if (rows_.empty()) return {};
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  // The stem's lock first, then the file's, in that order by every writer; one bound for both.
  std::optional<BoundedLock> stem_lock;
  if (stem_.directory() >= 0) {
    auto locked = BoundedLock::acquire(stem_.directory(), stem_.directory_path(), kLockWait);
    if (!locked) return err(lock_failure(std::move(locked).error()));
    stem_lock.emplace(std::move(locked).value());
  }
  auto lock = BoundedLock::acquire(file_.get(), path_, left_until(deadline));
  if (!lock) return err(lock_failure(std::move(lock).error()));
  const std::optional<std::uint64_t> size = size_of(file_.get());
  if (!size) return err(IoError::from_errno(errno));
  const std::uint64_t in_file = *size != known_size_ ? largest_event_id_in_file() : 0;
  number_after(std::max(in_file, stem_.largest_id_beside(identity_)));
  if (header_buffered_ && *size > 0) {
    // Two writers may have found the same new file empty; only the first to write keeps
    // its header.
    buffer_.erase(0, kHeaderRow.size());
    header_buffered_ = false;
  }
  std::size_t written = 0;
  Result<void, IoError> result = write_all(file_.get(), buffer_, written);
  if (result) {
    known_size_ = *size + written;
    buffer_.clear();
    rows_.clear();
    header_buffered_ = false;
  } else {
    keep_unwritten(*size, written);
  }
  return result;
}

void RowFile::keep_unwritten(std::uint64_t file_size, std::size_t written) {
  std::size_t whole = 0;
  std::size_t whole_rows = 0;
  if (written >= header_length()) {
    whole = header_length();
    while (whole_rows < rows_.size() && whole + rows_[whole_rows].length <= written) whole += rows_[whole_rows++].length;
  }
  // A failed cut leaves the part in the file; the next open cuts it off once no writer is busy.
  if (whole < written) (void)::ftruncate(file_.get(), static_cast<off_t>(file_size + whole));
  known_size_ = size_of(file_.get()).value_or(file_size + written);
  buffer_.erase(0, whole);
  if (whole > 0) header_buffered_ = false;
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(whole_rows));
}

Result<RowFile, Error> open_for_appending(const std::string& path, std::string_view base_path,
                                          std::shared_ptr<Numbering> numbering) {
  // Read access too: a writer reads the file's last id when another writer has written to it.
  auto opened = flock_wrapper::open_regular_file(path, O_RDWR | O_APPEND);
  if (!opened && opened.error().raw_os_error() == ENOENT) {
    // Query texts are not for every local user to read, as the host's own log files.
    opened = flock_wrapper::open_regular_file(path, O_RDWR | O_APPEND | O_CREAT, 0600);
  }
  if (!opened) return err(Error::open(path, std::move(opened).error()));
  flock_wrapper::OwnedFd file = std::move(opened).value();
  cut_off_a_cut_row(file.get(), path);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return err(Error::file_status(path, IoError::from_errno(errno)));
  const FileIdentity identity{status.st_dev, status.st_ino};
  const auto size = static_cast<std::uint64_t>(status.st_size);
  return RowFile(std::move(file), identity, path, StemFiles::open(base_path), size == 0, size, std::move(numbering));
}

}  // namespace norv::audit::csv_writer
