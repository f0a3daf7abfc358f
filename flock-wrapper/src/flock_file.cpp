/*
 * Turns a descriptor into a guard once flock succeeds, and undoes the lock when the guard is
 * destroyed or takes over another file.
 */
#include "norv/flock_wrapper/flock_file.hpp"

#include <sys/file.h>

#include <unistd.h>

#include <cerrno>

namespace norv::flock_wrapper {

Result<FlockFileGuard, Error> FlockFileExtension::lock(OwnedFd file) {
  if (::flock(file.get(), LOCK_EX) == 0) return FlockFileGuard(std::move(file));
  // Saved first, because the calls below may overwrite errno.
  SystemError cause(errno);
  std::string filename = "/proc/self/fd/" + std::to_string(file.get());
  ::close(file.release());
  return err(Error::lock_file(std::move(filename), cause));
}

FlockFileGuard& FlockFileGuard::operator=(FlockFileGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    file_ = std::move(other.file_);
  }
  return *this;
}

FlockFileGuard::~FlockFileGuard() { unlock(); }

// A moved-from guard holds -1 and does nothing here.
void FlockFileGuard::unlock() noexcept {
  // Closing releases the lock anyway, so a failed unlock is not worth reporting.
  if (file_.get() >= 0) ::flock(file_.get(), LOCK_UN);
}

}  // namespace norv::flock_wrapper
