#pragma once

#include <chrono>
#include <string>

#include "norv/core/result.hpp"
#include "norv/flock_wrapper/error.hpp"

namespace norv::flock_wrapper {

// An exclusive flock on a descriptor that someone else owns, held while this object lives.
// Unlike FlockFileExtension::lock it gives up after a bound, so that a caller that must stay
// responsive (the server's parent process, a worker that must see its signals) never waits
// for good on a holder that is stuck.
class BoundedLock {
 public:
  // Tries without blocking, then again every millisecond until `limit` has passed (a zero
  // limit tries once). When it runs out the error is LockFile with EWOULDBLOCK, naming the
  // file by `name`.
  static Result<BoundedLock, Error> acquire(int fd, const std::string& name, std::chrono::milliseconds limit);

  BoundedLock(BoundedLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  BoundedLock& operator=(BoundedLock&&) = delete;
  BoundedLock(const BoundedLock&) = delete;
  ~BoundedLock();

 private:
  explicit BoundedLock(int fd) noexcept : fd_(fd) {}
  int fd_;
};

}  // namespace norv::flock_wrapper
