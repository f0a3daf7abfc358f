#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include <asio/awaitable.hpp>

#include "norv/audit/rest/runtime/resume.hpp"

namespace norv::audit::runtime {

// A fair read-write lock of the runtime holding a value: requests are served in the order they
// came, so readers that ask while a writer waits are served after that writer.
template <class T>
class RwLock {
 public:
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  template <class Access, bool kWrite>
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->unlock(kWrite);
    }
    Access& operator*() const noexcept { return lock_->value_; }
    Access* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class RwLock;
    explicit Guard(RwLock* lock) noexcept : lock_(lock) {}
    RwLock* lock_;
  };
  using ReadGuard = Guard<const T, false>;
  using WriteGuard = Guard<T, true>;

  asio::awaitable<ReadGuard> read() {
    if (!writer_ && waiters_.empty()) {
      ++readers_;
    } else {
      co_await suspend([this](Suspended s) { waiters_.push_back({false, std::move(s)}); });
    }
    co_return ReadGuard(this);
  }

  asio::awaitable<WriteGuard> write() {
    if (!writer_ && readers_ == 0 && waiters_.empty()) {
      writer_ = true;
    } else {
      co_await suspend([this](Suspended s) { waiters_.push_back({true, std::move(s)}); });
    }
    co_return WriteGuard(this);
  }

  // Destroys every waiting coroutine without resuming it.
  void abandon_waiters() noexcept { std::deque<Waiter>().swap(waiters_); }

 private:
  struct Waiter {
    bool write;
    Suspended resume;
  };

  void unlock(bool write) noexcept {
    if (write) {
      writer_ = false;
    } else {
      --readers_;
    }
    grant();
  }

  // Hands the lock to the oldest requests it can serve; the state changes before they resume.
  void grant() noexcept {
    while (!waiters_.empty() && !writer_) {
      Waiter& next = waiters_.front();
      if (next.write) {
        if (readers_ != 0) return;
        writer_ = true;
      } else {
        ++readers_;
      }
      Suspended resume = std::move(next.resume);
      waiters_.pop_front();
      std::move(resume).resume();
    }
  }

  T value_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace norv::audit::runtime
