#pragma once

#include <memory>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

// A suspended coroutine of the runtime, kept by whatever will let it go on (a lock, a
// semaphore, a finished transfer). Resuming posts it to its executor, so the resumer's own
// frame finishes first; dropping it without resuming destroys the coroutine, which is how
// tasks are abandoned when the runtime goes away.
namespace norv::audit::runtime {

class Suspended {
 public:
  template <class Handler>
  explicit Suspended(Handler&& handler)
      : handler_(std::make_unique<Holder<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

  void resume() && {
    auto holder = std::move(handler_);
    holder->post();
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post() = 0;
  };
  template <class Handler>
  struct Holder final : Base {
    explicit Holder(Handler&& h) : handler(std::move(h)) {}
    void post() override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
    }
    Handler handler;
  };

  std::unique_ptr<Base> handler_;
};

// Suspends the calling coroutine; park(Suspended) is called once with what resumes it.
template <class Park>
asio::awaitable<void> suspend(Park park) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [park = std::move(park)](auto handler) mutable { park(Suspended(std::move(handler))); }, asio::use_awaitable);
}

}  // namespace norv::audit::runtime
