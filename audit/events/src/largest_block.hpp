#pragma once

#include <cstdint>

namespace norv::audit::events {

// The largest buffer the queue arena can ever give one event while the queue holds its
// counters and slots; 0 before the queue exists. An encoding that asks for more can never
// succeed, however long it waits.
std::uint64_t largest_event_block() noexcept;

}  // namespace norv::audit::events
