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

// A counting semaphore of the runtime. Waiters are served first come, first served; a freed
// permit goes straight to the oldest waiter, so no newcomer can overtake it.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) noexcept : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // One permit, given back when it is destroyed. The semaphore must outlive it.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) noexcept : owner_(owner) {}
    void release() noexcept {
      if (owner_) std::exchange(owner_, nullptr)->give_back();
    }
    Semaphore* owner_;
  };

  asio::awaitable<Permit> acquire() {
    if (available_ > 0 && waiters_.empty()) {
      --available_;
    } else {
      co_await suspend([this](Suspended waiter) { waiters_.push_back(std::move(waiter)); });
    }
    co_return Permit(this);
  }

  // A permit when one is free and nobody queues for one.
  std::optional<Permit> try_acquire() noexcept {
    if (available_ == 0 || !waiters_.empty()) return std::nullopt;
    --available_;
    return Permit(this);
  }

  // Waits at most `limit` for a free permit, without queueing for one, so that the caller can
  // go on with other work when none came. Meant for one caller at a time.
  asio::awaitable<std::optional<Permit>> acquire_for(std::chrono::nanoseconds limit) {
    if (auto permit = try_acquire()) co_return permit;
    co_await released_.wait_for(limit);
    co_return try_acquire();
  }

  std::size_t available() const noexcept { return available_; }
  std::size_t waiting() const noexcept { return waiters_.size(); }

  // Destroys every waiting coroutine without resuming it.
  void abandon_waiters() noexcept { std::deque<Suspended>().swap(waiters_); }

 private:
  void give_back() noexcept {
    if (waiters_.empty()) {
      ++available_;
      released_.wake();
      return;
    }
    Suspended next = std::move(waiters_.front());
    waiters_.pop_front();
    std::move(next).resume();
  }

  std::size_t available_;
  std::deque<Suspended> waiters_;
  Wake released_;
};

}  // namespace norv::audit::runtime
