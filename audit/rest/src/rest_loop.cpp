#include "norv/audit/rest/rest_loop.hpp"

#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "norv/audit/rest/runtime/runtime.hpp"
#include "norv/host_bindings/elog.hpp"

namespace norv::audit::processing {
namespace {

namespace elog = bindings::elog;
using rest_api_writer::masked_url_text;
using rest_api_writer::RestApiEndpoint;
using rest_api_writer::Url;

// The loop's turn: it looks at the host's flags at least this often, also while it waits for
// a permit or for the sends that a reload waits for.
constexpr auto kTurn = std::chrono::milliseconds(250);

elog::Site site(std::source_location here = std::source_location::current()) {
  return elog::Site("norv_audit::processing", here);
}

// Takes the write lock, so it waits for every send that holds the read lock; a stop requested
// meanwhile ends the wait, and the URL stays.
asio::awaitable<void> reload_url(const LoopHost& host, Delivery& delivery) {
  host.reload_configuration();
  std::optional<runtime::RwLock<RestApiEndpoint>::WriteGuard> guard;
  while (!guard) {
    if (auto taken = co_await delivery.endpoint().write_for(kTurn)) {
      guard.emplace(std::move(*taken));
    } else if (host.stop_requested()) {
      elog::report(elog::Level::Log, site(),
                   "norv_audit: REST API endpoint URL is not re-read: the stop came before the sends in progress ended");
      co_return;
    }
  }
  RestApiEndpoint* endpoint = &**guard;
  std::optional<std::string> url = host.web_url();
  if (!url) {
    elog::report(elog::Level::Warning, site(),
                 "norv_audit: REST API endpoint URL has disappeared from the configuration file");
    co_return;
  }
  if (*url == endpoint->url().text()) co_return;
  elog::report(elog::Level::Log, site(), "norv_audit: REST API endpoint URL has changed in configuration: {} -> {}",
               endpoint->url().masked(), masked_url_text(*url));
  Result<Url, rest_api_writer::UrlError> parsed = Url::parse(*url);
  if (!parsed) {
    elog::report(elog::Level::Warning, site(), "norv_audit: unable to changed the REST API endpoint URL: {}",
                 render_with_causes(rest_api_writer::Error::parse_url(*url, std::move(parsed).error())));
    co_return;
  }
  endpoint->set_url(std::move(parsed).value());
  elog::report(elog::Level::Log, site(), "norv_audit: REST API endpoint URL is changed to {}", endpoint->url().masked());
}

// Pops one event and hands it to a send when the filter wants it; false when the queue is empty.
// Without a permit (only when stopping) the send waits for one itself.
bool take_one(const LoopHost& host, const std::shared_ptr<Delivery>& delivery, const asio::any_io_executor& executor,
              std::optional<runtime::Semaphore::Permit> permit) {
  std::optional<events::Event> event = host.take_event();
  if (!event) return false;
  elog::report(elog::Level::Debug5, site(), "Event received: {}", Described{host.describe, *event});
  if (host.is_needed_event(*event)) {
    spawn_send_event(executor, std::move(*event), delivery, std::move(permit));
  } else {
    elog::report(elog::Level::Debug5, site(),
                 "Event {} ignored, because this event type '{}' is not setted as needed in config",
                 Described{host.describe, *event}, events::category_key(event->event_kind));
  }
  return true;
}

}  // namespace

asio::awaitable<void> run_loop_rest_api(std::string url, const LoopHost& host, std::shared_ptr<Delivery>& delivery) {
  const auto executor = co_await asio::this_coro::executor;
  const rest_api_writer::EndpointSettings settings = host.settings();
  Result<RestApiEndpoint, rest_api_writer::Error> endpoint = RestApiEndpoint::create(executor, url, settings);
  if (!endpoint) {
    elog::raise_error(site(), "norv_audit: unable to initialize REST API sender: {}",
                      render_with_causes(endpoint.error()));
  }
  delivery = std::make_shared<Delivery>(std::move(endpoint).value(), kSendPermits, host.describe);
  elog::report(elog::Level::Log, site(), "norv_audit background processing started with a REST endpoint {}",
               masked_url_text(url));

  asio::steady_timer idle(executor);
  for (;;) {
    if (host.take_reload_request()) co_await reload_url(host, *delivery);

    // While every permit is in use the events wait in the shared queue, not in this process;
    // once a stop is requested they are all taken, and the leave counts what is not sent.
    const bool stopping = host.stop_requested();
    std::optional<runtime::Semaphore::Permit> permit;
    if (!stopping) {
      permit = co_await delivery->permits().acquire_for(kTurn);
      if (!permit) continue;
    }

    if (take_one(host, delivery, executor, std::move(permit))) {
      co_await runtime::yield_now();
    } else if (stopping || host.stop_requested()) {
      elog::report(elog::Level::Log, site(), "norv_audit processing: leave");
      co_return;
    } else if (host.wait_for_events) {
      co_await host.wait_for_events(kTurn);
    } else {
      idle.expires_after(kTurn);
      co_await idle.async_wait(asio::use_awaitable);
    }
  }
}

}  // namespace norv::audit::processing
