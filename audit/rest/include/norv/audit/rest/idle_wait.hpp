#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

namespace norv::audit::processing {

// The REST loop's idle wait in a server: up to `timeout`, ended as soon as an event is pushed
// into the queue, without blocking the runtime; none while events are queued.
asio::awaitable<void> wait_for_events(std::chrono::nanoseconds timeout);

}  // namespace norv::audit::processing
