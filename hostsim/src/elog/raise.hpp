// Host reports raised by hostsim's own code. The text is formatted into a fixed buffer, so an
// ERROR's long jump leaves nothing behind in the reporting frame.
#pragma once

#include <cstddef>

namespace hostsim {

// ERROR with the SQLSTATE (packed); does not return.
[[noreturn]] void raise_error(int sqlstate, const char* format, ...) __attribute__((format(printf, 2, 3)));
// ERROR "out of memory" with the host's detail naming the request and the context.
[[noreturn]] void raise_out_of_memory(std::size_t size, const char* context_name);
// A fault of hostsim itself or a module's misuse of the host: PANIC, the process aborts.
[[noreturn]] void raise_panic(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A report below ERROR, or FATAL (which ends the process), when the level is wanted.
void report(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace hostsim
