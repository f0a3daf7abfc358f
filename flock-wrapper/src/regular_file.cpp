#include "norv/flock_wrapper/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace norv::flock_wrapper {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another kind";
}

IoError not_regular(const std::string& path, mode_t mode) {
  return IoError::other("'" + path + "' is not a regular file but " + kind_of(mode));
}

}  // namespace

Result<OwnedFd, IoError> open_regular_file(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    const int code = errno;
    // A FIFO without a reader refuses a non-blocking open for writing; say what it is.
    struct stat status {};
    if (code == ENXIO && ::stat(path.c_str(), &status) == 0) return err(not_regular(path, status.st_mode));
    return err(IoError::from_errno(code));
  }
  OwnedFd file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return err(IoError::from_errno(errno));
  if (!S_ISREG(status.st_mode)) return err(not_regular(path, status.st_mode));
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return err(IoError::from_errno(errno));
  return file;
}

}  // namespace norv::flock_wrapper
