#include "row_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "row.hpp"

namespace norv::audit::csv_writer {
namespace {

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

// Holds an exclusive flock while alive; when the lock cannot be had, writing goes on without it.
class FileLock {
 public:
  explicit FileLock(int fd) noexcept : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        fd_ = -1;
        break;
      }
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  int fd_;
};

}  // namespace

RowFile::RowFile(flock_wrapper::OwnedFd file, bool header_pending)
    : file_(std::move(file)), header_pending_(header_pending) {
  buffer_.reserve(kBufferCapacity);
}

RowFile::RowFile(RowFile&& other) noexcept
    : file_(std::move(other.file_)),
      buffer_(std::exchange(other.buffer_, {})),
      header_pending_(other.header_pending_),
      header_buffered_(other.header_buffered_) {}

RowFile& RowFile::operator=(RowFile&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    buffer_ = std::exchange(other.buffer_, {});
    header_pending_ = other.header_pending_;
    header_buffered_ = other.header_buffered_;
  }
  return *this;
}

RowFile::~RowFile() { release(); }

void RowFile::release() noexcept {
  if (file_.get() >= 0) (void)write_out();
  file_ = flock_wrapper::OwnedFd(-1);
  buffer_.clear();
}

Result<void, IoError> RowFile::append_row(std::string_view row) {
  const std::size_t needed = row.size() + (header_pending_ ? kHeaderRow.size() : 0);
  if (!buffer_.empty() && buffer_.size() + needed > kBufferCapacity) {
    if (auto written = write_out(); !written) return written;
  }
  if (header_pending_) {
    // The header goes out only together with the first row.
    buffer_.append(kHeaderRow);
    header_pending_ = false;
    header_buffered_ = true;
  }
  buffer_.append(row);
  return {};
}

Result<void, IoError> RowFile::write_out() {
  if (buffer_.empty()) return {};
  std::optional<FileLock> lock;
  if (header_buffered_) {
    // Two writers may have found the same new file empty; under the lock only the first
    // one to write finds it still empty and keeps its header.
    lock.emplace(file_.get());
    struct stat status {};
    if (::fstat(file_.get(), &status) == 0 && status.st_size > 0) {
      buffer_.erase(0, kHeaderRow.size());
      header_buffered_ = false;
    }
  }
  std::size_t written = 0;
  Result<void, IoError> result = write_all(file_.get(), buffer_, written);
  if (written > 0) header_buffered_ = false;
  buffer_.erase(0, written);
  return result;
}

Result<OpenedFile, Error> open_for_appending(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Query texts are not for every local user to read, as the host's own log files.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd < 0) return err(Error::open(path, IoError::from_errno(errno)));
  flock_wrapper::OwnedFd file(fd);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return err(Error::file_status(path, IoError::from_errno(errno)));
  const FileIdentity identity{status.st_dev, status.st_ino};
  return OpenedFile{RowFile(std::move(file), status.st_size == 0), identity};
}

}  // namespace norv::audit::csv_writer
