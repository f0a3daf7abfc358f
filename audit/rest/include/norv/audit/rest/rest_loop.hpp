#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "norv/audit/events/model.hpp"
#include "norv/audit/rest/endpoint.hpp"
#include "norv/audit/rest/send_task.hpp"

namespace norv::audit::processing {

// What the loop takes from the server process: the shared queue, the filter, the host's flags
// and settings. Every call is made on the runtime's thread, the process's main thread.
struct LoopHost {
  std::function<std::optional<events::Event>()> take_event;
  std::function<bool(const events::Event&)> is_needed_event;
  Describe describe;
  // A stop was requested, or the extension is no longer active.
  std::function<bool()> stop_requested;
  // Whether a configuration reload is pending; clears the request.
  std::function<bool()> take_reload_request;
  // Has the host re-read its configuration files.
  std::function<void()> reload_configuration;
  std::function<std::optional<std::string>()> web_url;
  std::function<rest_api_writer::EndpointSettings()> settings;
  // The idle wait, up to the given time, ended early once events arrive; unset, the loop sleeps
  // the whole time.
  std::function<asio::awaitable<void>(std::chrono::nanoseconds)> wait_for_events;
};

// Takes events from the queue until a stop is requested and the queue is empty, and spawns a
// send for each wanted one; it never takes an event while every permit is in use. A reload
// switches to a changed URL once the sends in progress have ended. `delivery` holds what the
// loop shares with its sends as soon as it exists, so the caller can let them finish or
// abandon them. An endpoint that cannot be built is an ERROR report.
asio::awaitable<void> run_loop_rest_api(std::string url, const LoopHost& host, std::shared_ptr<Delivery>& delivery);

inline constexpr std::size_t kSendPermits = 1000;

}  // namespace norv::audit::processing
