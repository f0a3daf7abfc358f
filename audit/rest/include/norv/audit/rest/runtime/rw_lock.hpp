#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "norv/audit/rest/runtime/resume.hpp"
#include "norv/audit/rest/runtime/wake.hpp"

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

  // The write lock when it is free and nobody queues for the lock.
  std::optional<WriteGuard> try_write() noexcept {
    if (writer_ || readers_ != 0 || !waiters_.empty()) return std::nullopt;
    writer_ = true;
    return WriteGuard(this);
  }

  // Waits at most `limit` for the lock to come free, without queueing for it, so that the
  // caller can go on with other work when it did not. Meant for one caller at a time.
  asio::awaitable<std::optional<WriteGuard>> write_for(std::chrono::nanoseconds limit) {
    if (auto guard = try_write()) co_return guard;
    co_await released_.wait_for(limit);
    co_return try_write();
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
    if (!writer_ && readers_ == 0 && waiters_.empty()) released_.wake();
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
  Wake released_;
};

}  // namespace norv::audit::runtime
