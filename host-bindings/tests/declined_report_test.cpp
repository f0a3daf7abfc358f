// Reports against a host that declines every report, ERROR included, which a real server
// never does: the one way to see what a reporting site does then.
#include <cstdlib>

#include <gtest/gtest.h>

#include "host/config.h"
#include "host/elog.h"
#include "host/memory.h"
#include "norv/core/failure.hpp"
#include "norv/host_bindings/elog.hpp"

namespace {
int message_calls = 0;
int finish_calls = 0;
unsigned failure_line = 0;
void record_failure_line(std::optional<std::string_view>, const std::source_location& where) {
  failure_line = where.line();
}
}  // namespace

extern "C" {
bool errstart(int, const char*) { return false; }
int errmsg(const char*, ...) {
  ++message_calls;
  return 0;
}
void errfinish(const char*, int, const char*) { ++finish_calls; }
sigjmp_buf* PG_exception_stack = nullptr;
ErrorContextCallback* error_context_stack = nullptr;
void pg_re_throw() { std::abort(); }
// Never reached here: no host error is ever caught.
volatile uint32 InterruptHoldoffCount = 0;
MemoryContext TopMemoryContext = nullptr;
MemoryContext CurrentMemoryContext = nullptr;
MemoryContext AllocSetContextCreateInternal(MemoryContext, const char*, Size, Size, Size) { std::abort(); }
void MemoryContextReset(MemoryContext) { std::abort(); }
ErrorData* CopyErrorData() { std::abort(); }
void FlushErrorState() { std::abort(); }
void ReThrowError(ErrorData*) { std::abort(); }
}

namespace norv::bindings::elog {
namespace {

TEST(DeclinedReport, BelowErrorNothingReachesTheHost) {
  report(Level::Warning, Site("norv_audit"), "{}", "text");
  EXPECT_EQ(message_calls, 0);
  EXPECT_EQ(finish_calls, 0);
}

TEST(DeclinedReport, ErrorBecomesAnInternalFailureAtTheSite) {
  std::string text;
  unsigned line = 0;
  norv::FailureHook previous = norv::set_failure_hook(record_failure_line);
  try {
    line = __LINE__ + 1;
    raise_error(Site("norv_audit"), "never sent");
  } catch (const InternalFailure& failure) {
    text = failure.text();
  }
  norv::set_failure_hook(previous);
  EXPECT_EQ(text, "Cannot start error reporting");
  EXPECT_EQ(failure_line, line);
  EXPECT_EQ(message_calls, 0);
}

}  // namespace
}  // namespace norv::bindings::elog
