#pragma once

#include <chrono>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace norv::audit::runtime {

// Lets one coroutine wait, for a bounded time, until something it polls may have changed:
// wake() ends the wait early. A wake with nobody waiting is not kept.
class Wake {
 public:
  Wake() = default;
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  asio::awaitable<void> wait_for(std::chrono::nanoseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // Also when the waiting coroutine is destroyed without resuming.
    struct Registered {
      Wake& wake;
      ~Registered() { wake.timer_ = nullptr; }
    } registered{*this};
    timer_ = &timer;
    std::error_code woken_or_expired;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, woken_or_expired));
  }

  void wake() noexcept {
    if (timer_) timer_->cancel();
  }

 private:
  asio::steady_timer* timer_ = nullptr;
};

}  // namespace norv::audit::runtime
