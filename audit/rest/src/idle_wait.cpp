#include "norv/audit/rest/idle_wait.hpp"

#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "norv/audit/events/wake_ups.hpp"
#include "norv/audit/timing/timing.hpp"

namespace norv::audit::processing {

asio::awaitable<void> wait_for_events(std::chrono::nanoseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, timing::deadline_after(timeout));
  const events::IdleWait idle = events::announce_idle_worker();
  if (idle.events_queued) co_return;
  // The runtime closes the descriptor it waits on; the shared one stays open for the next wait.
  const int own_fd = idle.wake_fd >= 0 ? ::dup(idle.wake_fd) : -1;
  if (own_fd < 0) {
    co_await timer.async_wait(asio::use_awaitable);
    co_return;
  }
  asio::posix::stream_descriptor wake(executor, own_fd);
  // Whichever ends first cancels the other.
  co_await (timer.async_wait(asio::use_awaitable) ||
            wake.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable));
  events::consume_events_wake();
}

}  // namespace norv::audit::processing
