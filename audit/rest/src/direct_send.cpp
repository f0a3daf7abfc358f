#include "norv/audit/rest/direct_send.hpp"

#include <asio/this_coro.hpp>

#include "norv/audit/rest/runtime/runtime.hpp"
#include "norv/audit/timing/timing.hpp"

namespace norv::audit::server_start_stop {

Result<void, rest_api_writer::Error> send_directly(std::string_view url, events::Event event,
                                                   const processing::Describe& describe) {
  // Outlives the runtime, so that tasks destroyed with it still find what they share.
  std::shared_ptr<processing::Delivery> delivery;
  runtime::Runtime runtime;
  processing::AbandonAtExit abandon{delivery};
  std::optional<rest_api_writer::Error> failure;
  runtime.block_on([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto endpoint = rest_api_writer::RestApiEndpoint::create(executor, url, rest_api_writer::read_endpoint_settings());
    if (!endpoint) {
      failure.emplace(std::move(endpoint).error());
      co_return;
    }
    delivery = std::make_shared<processing::Delivery>(std::move(endpoint).value(), 1, describe);
    processing::spawn_send_event(executor, std::move(event), delivery);
    co_await delivery->wait_for_sends(timing::wait_length(kDirectSendGrace), "norv_audit::server_start_stop");
  }());
  if (failure) return err(std::move(*failure));
  return {};
}

}  // namespace norv::audit::server_start_stop
