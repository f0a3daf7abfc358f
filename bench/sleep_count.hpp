#pragma once

#include <cstdint>

namespace norv::bench {

// nanosleep calls made by every process of this benchmark since the last reset. The arena's
// spin lock is the only caller here, so this counts how often its 1 µs sleep is reached.
std::uint64_t sleeps_since_reset() noexcept;
// Before forking, so that the children count into the same shared counter.
void reset_sleeps() noexcept;

}  // namespace norv::bench
