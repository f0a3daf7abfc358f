#pragma once

#include "host/memory.h"

namespace norv::panic {

// The failure handler's own memory context; null until the one-time setup has run.
MemoryContext handler_memory_context() noexcept;

}  // namespace norv::panic
