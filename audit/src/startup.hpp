#pragma once

// What the host's loading and unloading of the library does, step by step.
namespace norv::audit {

void start_up();
void shut_down();

}  // namespace norv::audit
