#include "norv/audit/rest/rest_delivery.hpp"

#include "norv/audit/rest/runtime/runtime.hpp"
#include "norv/host_bindings/elog.hpp"

namespace norv::audit::processing {
namespace {

namespace elog = bindings::elog;

// Abandons, on every way out, the sends that have not ended, before the runtime goes.
struct AbandonAtExit {
  std::shared_ptr<Delivery>& delivery;
  ~AbandonAtExit() {
    if (delivery) delivery->abandon();
  }
};

}  // namespace

void run_rest_delivery(std::string url, const LoopHost& host) {
  runtime::Runtime runtime;
  std::shared_ptr<Delivery> delivery;
  AbandonAtExit abandon{delivery};
  runtime.block_on([&]() -> asio::awaitable<void> {
    co_await run_loop_rest_api(std::move(url), host, delivery);
    if (std::size_t abandoned = co_await delivery->wait_for_sends(delivery->longest_send())) {
      elog::report(elog::Level::Warning, elog::Site("norv_audit::processing"),
                   "norv_audit: {} events abandoned: their sends did not end before the worker left", abandoned);
    }
  }());
}

}  // namespace norv::audit::processing
