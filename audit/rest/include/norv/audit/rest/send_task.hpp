#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "norv/audit/events/model.hpp"
#include "norv/audit/rest/endpoint.hpp"
#include "norv/audit/rest/runtime/rw_lock.hpp"
#include "norv/audit/rest/runtime/semaphore.hpp"
#include "norv/host_bindings/elog.hpp"

namespace norv::audit::processing {

// How an event is shown in messages.
using Describe = std::function<std::string(const events::Event&)>;

// What a loop and its send tasks share: the send permits and the endpoint behind its lock.
// A URL reload takes the write lock, so it waits for the sends holding the read lock.
class Delivery {
 public:
  Delivery(rest_api_writer::RestApiEndpoint endpoint, std::size_t permits, Describe describe);

  runtime::Semaphore& permits() noexcept { return permits_; }
  runtime::RwLock<rest_api_writer::RestApiEndpoint>& endpoint() noexcept { return endpoint_; }
  const Describe& describe() const noexcept { return describe_; }

  // Send tasks spawned and not yet ended.
  std::size_t in_flight() const noexcept { return in_flight_; }

  // Waits until every send has ended, or at most `grace`, whatever the attempts, pauses and
  // time limits of the sends; then warns with the number of events whose sends are still
  // unfinished, for the caller to abandon.
  asio::awaitable<std::size_t> wait_for_sends(std::chrono::nanoseconds grace, bindings::elog::ModulePath module);
  // The same without the warning.
  asio::awaitable<std::size_t> wait_for_sends(std::chrono::nanoseconds grace);

  // Before the runtime goes: destroys the tasks that wait for a permit or the lock, and ends the
  // client's transfers, so that nothing of the runtime outlives it.
  void abandon() noexcept;

 private:
  friend class InFlight;
  rest_api_writer::HttpClient client_;
  runtime::Semaphore permits_;
  runtime::RwLock<rest_api_writer::RestApiEndpoint> endpoint_;
  Describe describe_;
  std::size_t in_flight_ = 0;
};

// Abandons, on every way out of a runtime's run, the sends that have not ended, so that the
// runtime can go before the delivery. Declared after the runtime, so that it acts before the
// runtime goes.
struct AbandonAtExit {
  std::shared_ptr<Delivery>& delivery;
  ~AbandonAtExit() {
    if (delivery) delivery->abandon();
  }
};

// Spawns the task that sends one event and detaches it: it takes a permit (unless it is given
// one), then the endpoint's read lock, sends, and warns when the send failed. Any failure in
// it, an allocation's included, ends that send only, with its warning.
void spawn_send_event(asio::any_io_executor executor, events::Event event, std::shared_ptr<Delivery> delivery,
                      std::optional<runtime::Semaphore::Permit> permit = std::nullopt);

// An event shown in a message only when the message is formatted.
struct Described {
  const Describe& describe;
  const events::Event& event;
};

}  // namespace norv::audit::processing

template <>
struct fmt::formatter<norv::audit::processing::Described> : fmt::formatter<std::string> {
  auto format(const norv::audit::processing::Described& d, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(d.describe(d.event), ctx);
  }
};
