/*
 * Keeps the process-wide sink in an atomic pointer that record() tests before formatting anything.
 */
#include "norv/core/log.hpp"

#include <atomic>

namespace norv::log {
namespace {
std::atomic<Sink> installed_sink{nullptr};
}

Sink set_sink(Sink s) noexcept { return installed_sink.exchange(s); }

Sink sink() noexcept { return installed_sink.load(std::memory_order_relaxed); }

}  // namespace norv::log
