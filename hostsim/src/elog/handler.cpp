/*
 * Each handler is a jump buffer in its own frame, with the outer one saved in a local, so nested
 * calls unwind to the innermost.
 */
#include "elog/handler.hpp"

#include "elog/report.hpp"
#include "host/elog.h"
#include "host/memory.h"

namespace hostsim {

bool catch_host_error(void (*body)(void*), void* arg) {
  sigjmp_buf* outer_handler = PG_exception_stack;
  ErrorContextCallback* outer_context_stack = error_context_stack;
  MemoryContext outer_memory_context = CurrentMemoryContext;
  sigjmp_buf handler;
  if (sigsetjmp(handler, 0) != 0) {
    PG_exception_stack = outer_handler;
    error_context_stack = outer_context_stack;
    CurrentMemoryContext = outer_memory_context;
    return false;
  }
  PG_exception_stack = &handler;
  body(arg);
  // After a normal return only the handler is taken off; the context stack and memory context stay
  // as the body left them.
  PG_exception_stack = outer_handler;
  return true;
}

bool run_with_error_handler(void (*body)(void*), void* arg) {
  if (catch_host_error(body, arg)) return true;
  emit_and_flush_pending_error();
  return false;
}

}  // namespace hostsim
