#include "norv/audit/rest/send_task.hpp"

#include <algorithm>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "norv/audit/rest/runtime/runtime.hpp"
#include "norv/host_bindings/elog.hpp"

namespace norv::audit::processing {
namespace {

namespace elog = bindings::elog;
using rest_api_writer::RestApiEndpoint;

constexpr auto kDrainPoll = std::chrono::milliseconds(10);

}  // namespace

// Counts a send task from its spawn until its frame goes, abandoned or not.
class InFlight {
 public:
  explicit InFlight(std::shared_ptr<Delivery> delivery) : delivery_(std::move(delivery)) { ++delivery_->in_flight_; }
  InFlight(InFlight&& other) noexcept = default;
  ~InFlight() {
    if (delivery_) --delivery_->in_flight_;
  }
  Delivery* operator->() const noexcept { return delivery_.get(); }

 private:
  std::shared_ptr<Delivery> delivery_;
};

namespace {

// The warning of a send that failed. When even the warning cannot be made (no memory left for
// its text), there is nothing more this send can do.
void warn_unsent(const Describe& describe, const events::Event& event, std::string_view why) noexcept {
  try {
    elog::report(elog::Level::Warning, elog::Site("norv_audit::processing"),
                 "norv_audit: unable to send an event {} to the endpoint: {}", Described{describe, event}, why);
  } catch (...) {
  }
}

asio::awaitable<void> send_task(events::Event event, InFlight delivery,
                                std::optional<runtime::Semaphore::Permit> given) {
  // A local, so that it is given back before the parameters go, whose InFlight may hold the
  // last reference to the semaphore.
  std::optional<runtime::Semaphore::Permit> permit = std::move(given);
  try {
    if (!permit) permit.emplace(co_await delivery->permits().acquire());
    Result<void, rest_api_writer::Error> sent = Result<void, rest_api_writer::Error>();
    {
      auto endpoint = co_await delivery->endpoint().read();
      sent = co_await endpoint->send_event(event);
    }
    if (!sent) warn_unsent(delivery->describe(), event, render_with_causes(sent.error()));
  } catch (const std::exception& failure) {
    // An internal failure was logged with its backtrace where it happened.
    warn_unsent(delivery->describe(), event, failure.what());
  }
}

}  // namespace

Delivery::Delivery(RestApiEndpoint endpoint, std::size_t permits, Describe describe)
    : client_(endpoint.client()),
      permits_(permits),
      endpoint_(std::move(endpoint)),
      describe_(std::move(describe)) {}

asio::awaitable<std::size_t> Delivery::wait_for_sends(std::chrono::nanoseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (in_flight_ > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::min<std::chrono::nanoseconds>(kDrainPoll, deadline - std::chrono::steady_clock::now()));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return in_flight_;
}

asio::awaitable<std::size_t> Delivery::wait_for_sends(std::chrono::nanoseconds grace, elog::ModulePath module) {
  const std::size_t left = co_await wait_for_sends(grace);
  if (left > 0) {
    elog::report(elog::Level::Warning, elog::Site(module),
                 "norv_audit: sends abandoned as they did not end in time: {}", left);
  }
  co_return left;
}

void Delivery::abandon() noexcept {
  permits_.abandon_waiters();
  endpoint_.abandon_waiters();
  client_.shut_down();
}

void spawn_send_event(asio::any_io_executor executor, events::Event event, std::shared_ptr<Delivery> delivery,
                      std::optional<runtime::Semaphore::Permit> permit) {
  Delivery& shared = *delivery;  // the caller keeps a reference of its own
  try {
    runtime::spawn_detached(executor, send_task(std::move(event), InFlight(std::move(delivery)), std::move(permit)));
  } catch (const std::exception& failure) {
    // The task could not start (no memory for its frame). Its event may already have moved
    // into the parameters that went with it, so the warning may show it empty.
    warn_unsent(shared.describe(), event, failure.what());
  }
}

}  // namespace norv::audit::processing
