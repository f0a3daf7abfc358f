#include "norv/flock_wrapper/bounded_lock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <ctime>

namespace norv::flock_wrapper {

Result<BoundedLock, Error> BoundedLock::acquire(int fd, const std::string& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return BoundedLock(fd);
    const int code = errno;
    const bool held_elsewhere = code == EWOULDBLOCK || code == EINTR;
    if (!held_elsewhere || std::chrono::steady_clock::now() >= deadline) {
      return err(Error::lock_file(name, SystemError(code)));
    }
    // Holders keep the lock for one write; a millisecond between tries finds it free soon
    // without keeping a processor busy.
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

BoundedLock::~BoundedLock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

}  // namespace norv::flock_wrapper
