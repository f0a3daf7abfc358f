#include "norv/audit/rest/rest_delivery.hpp"

#include "norv/audit/rest/runtime/runtime.hpp"
#include "norv/audit/timing/timing.hpp"

namespace norv::audit::processing {

void run_rest_delivery(std::string url, const LoopHost& host) {
  // Outlives the runtime, so that tasks destroyed with it still find what they share.
  std::shared_ptr<Delivery> delivery;
  runtime::Runtime runtime;
  AbandonAtExit abandon{delivery};
  runtime.block_on([&]() -> asio::awaitable<void> {
    co_await run_loop_rest_api(std::move(url), host, delivery);
    co_await delivery->wait_for_sends(timing::wait_length(kLeaveGrace), "norv_audit::processing");
  }());
}

}  // namespace norv::audit::processing
