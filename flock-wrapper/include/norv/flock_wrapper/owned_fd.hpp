#pragma once

namespace norv::flock_wrapper {

// An open file descriptor with one owner, closed when the owner goes away.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const noexcept { return fd_; }
  // Hands the descriptor to the caller, who must close it.
  int release() noexcept;

 private:
  int fd_;
};

}  // namespace norv::flock_wrapper
