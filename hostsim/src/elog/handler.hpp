// Handlers of host ERRORs for the places where the process goes on after one.
#pragma once

namespace hostsim {

// Runs body(arg). After an ERROR it raised, the handler stack, the error context stack and
// CurrentMemoryContext are put back as they were and the result is false; the error stays
// pending (pending_error()) for the caller to emit or forget. The body's frames are left by a
// long jump: they must keep no object with a destructor that matters.
bool catch_host_error(void (*body)(void*), void* arg);

// catch_host_error, then the ERROR is emitted and forgotten, as an outermost handler does.
bool run_with_error_handler(void (*body)(void*), void* arg);

template <class F>
bool run_with_error_handler(F& body) {
  return run_with_error_handler([](void* f) { (*static_cast<F*>(f))(); }, &body);
}

}  // namespace hostsim
