#include "norv/flock_wrapper/owned_fd.hpp"

#include <unistd.h>

namespace norv::flock_wrapper {

namespace {
constexpr int kNoDescriptor = -1;
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    OwnedFd old(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  // A failed close still frees the descriptor on Linux; nothing useful can be done with it.
  if (fd_ != kNoDescriptor) ::close(fd_);
}

int OwnedFd::release() noexcept {
  int fd = fd_;
  fd_ = kNoDescriptor;
  return fd;
}

}  // namespace norv::flock_wrapper
