#pragma once

#include <vector>

#include "norv/panic_handler/document.hpp"

namespace norv::panic {

// The calling thread's stack, innermost frame first, each frame resolved to its symbols.
std::vector<BacktraceFrame> capture_stack();

}  // namespace norv::panic
