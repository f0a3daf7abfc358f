#include "norv/audit/rest/runtime/runtime.hpp"

#include <system_error>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "norv/core/failure.hpp"

namespace norv::audit::runtime {

Runtime::Runtime() {
  try {
    io_.emplace(1);
  } catch (const std::system_error& e) {
    fail(std::string("Unable to build the asynchronous runtime: ") + e.what());
  }
}

void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task) {
  asio::co_spawn(std::move(executor), std::move(task), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const InternalFailure&) {
      // Already logged, with its backtrace, where it happened.
    }
  });
}

asio::awaitable<void> yield_now() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace norv::audit::runtime
