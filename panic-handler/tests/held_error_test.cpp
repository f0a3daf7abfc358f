// Errors held between where they happen and the entry point that passes them on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/host.h"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "norv/host_bindings/palloc.hpp"
#include "norv/panic_handler/entry_point.hpp"
#include "norv/panic_handler/panic_handler.hpp"
#include "testing/in_process.hpp"

namespace norv::panic {
namespace {

using bindings::elog::Level;
using bindings::elog::Site;

// Runs each test against the simulated host inside the test process. Host globals such as
// QueryCancelPending are shared by the tests, so what one test leaves behind can reach the next.
class HeldError : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::testing::init_process();
    init_error_handling(kDefaultContextName);
    enable_backtrace = false;
    // Throws away reports from start-up or an earlier test, so that the tests can compare exact
    // report counts.
    hostsim::testing::take_reports();
  }
  // Runs even when an assertion ends a test early. A flag left at 1 would turn a later test's host
  // report into a cancel error.
  void TearDown() override { QueryCancelPending = 0; }
};

// Far above what the host accepts for a single allocation, so the request is refused by its size
// check and not by a shortage of memory.
constexpr std::uint64_t kOneTebibyte = std::uint64_t{1} << 40;

int host_calls = 0;
// Returns the new count: after a reset to 0, a result of 1 shows that this was the first call to
// get through.
int counted_host_function() { return ++host_calls; }

TEST_F(HeldError, OnlyTheFirstOfManyHostErrorsIsHeldAndTheBodyMakesNoFurtherHostCalls) {
  host_calls = 0;
  int null_blocks = 0;
  bool refused = false;
  auto error = hostsim::testing::catch_error([&] {
    guarded_entry([&] {
      auto allocator = bindings::palloc::MemoryContextAllocator::current();
      // Each failure used to stay on the host's five-entry error stack: the sixth aborted.
      for (int i = 0; i < 6; ++i) null_blocks += allocator.allocate(alloc::Layout{kOneTebibyte, 8}).ptr == nullptr;
      // With an error held, host_call throws HostErrorPending before it runs the function.
      // Swallowing that exception does not lose the error, which is held apart from it and still
      // goes out at the end of the entry point.
      try {
        bindings::host_call(counted_host_function);
      } catch (const bindings::HostErrorPending&) {
        refused = true;
      }
    });
  });
  EXPECT_EQ(null_blocks, 6);
  EXPECT_TRUE(refused);
  EXPECT_EQ(host_calls, 0);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("invalid memory alloc request size"), std::string::npos) << error->message;
  // Passing the error on must also release the hold, or the next entry point would refuse its host
  // calls.
  EXPECT_FALSE(bindings::host_error_held());
  // The next entry point starts clean.
  EXPECT_EQ(guarded_entry<int>(0, [] { return bindings::host_call(counted_host_function); }), 1);
}

TEST_F(HeldError, OwnReportAfterAHeldHostErrorGoesOutAndReleasesTheHold) {
  host_calls = 0;
  auto error = hostsim::testing::catch_error([&] {
    guarded_entry([&] {
      auto allocator = bindings::palloc::MemoryContextAllocator::current();
      if (allocator.allocate(alloc::Layout{kOneTebibyte, 8}).ptr == nullptr) {
        // The newer report wins: the client sees this text and not the host's complaint about the
        // request size.
        bindings::elog::raise_error(Site("norv_audit::csv"), "could not buffer the row");
      }
    });
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "could not buffer the row");
  EXPECT_FALSE(bindings::host_error_held());
  // A count left above zero would keep the host from acting on interrupts later.
  EXPECT_EQ(InterruptHoldoffCount, 0u);
  EXPECT_EQ(guarded_entry<int>(0, [] { return bindings::host_call(counted_host_function); }), 1);
}

TEST_F(HeldError, PreparedErrorReachesTheClientWhenALogOnTheWayMeetsACancel) {
  struct LogsOnDrop {
    // Runs while the error below unwinds the body, so this log is reported between the raising of
    // the error and its arrival at the entry point.
    ~LogsOnDrop() { bindings::elog::report(Level::Log, Site("norv_audit::flush"), "flushing on the way out"); }
  };
  auto error = hostsim::testing::catch_error([&] {
    guarded_entry([&] {
      LogsOnDrop logs;
      // Set just before the raise, so the cancel is already pending when the destructor logs. It
      // must not replace the prepared error.
      QueryCancelPending = 1;
      bindings::elog::raise_error(Site("norv_audit::sink"), "sink refused the row");
    });
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "sink refused the row");
  EXPECT_EQ(error->file, "norv_audit::sink");
  auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "flushing on the way out");
  // Left for the host's next check, which acts on it again.
  EXPECT_EQ(QueryCancelPending, 1);
  EXPECT_EQ(InterruptHoldoffCount, 0u);
  // Counter-check: the same pending flag does turn a plain host report into the cancel error once
  // no prepared error is under way.
  auto cancel = hostsim::testing::catch_error([] {
    if (errstart(LOG, nullptr)) {
      errmsg("the host's next report");
      errfinish("hostsim", 1, nullptr);
    }
  });
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->message, "canceling statement due to user request");
}

// A body that catches every std::exception also catches our prepared report and drops it.
TEST_F(HeldError, DroppedPreparedErrorLeavesHostCallsWorking) {
  host_calls = 0;
  const int value = guarded_entry<int>(0, [] {
    try {
      bindings::elog::raise_error(Site("norv_audit::config"), "bad value");
    } catch (const std::exception&) {
    }
    // The dropped report must not count as a held error, or this call would be refused and the
    // count would stay 0.
    return bindings::host_call(counted_host_function);
  });
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterruptHoldoffCount, 0u);
  // The host forgets the unfinished report at its next error recovery.
  FlushErrorState();
}

// Fails inside the host: errfinish does not return at ERROR. The file and line given here, hostsim
// and 5, must come back unchanged in the caught error.
void raise_host_error() {
  if (errstart(ERROR, nullptr)) {
    errmsg("relation \"t\" does not exist");
    errfinish("hostsim", 5, nullptr);
  }
}

TEST_F(HeldError, CaughtHostErrorLeavesTheCallersMemoryContextCurrent) {
  MemoryContext own = AllocSetContextCreateInternal(TopMemoryContext, "own", ALLOCSET_DEFAULT_SIZES);
  // Host error handling switches memory contexts. Running in a context of its own lets the test
  // tell a proper restore from one that ends in some default context.
  MemoryContext previous = MemoryContextSwitchTo(own);
  MemoryContext after_error = nullptr;
  auto error = hostsim::testing::catch_error([&] {
    guarded_entry([&] {
      try {
        bindings::host_call(raise_host_error);
      } catch (const bindings::HostErrorPending&) {
        // Noted inside the body, before leaving the entry point can change the context again.
        after_error = CurrentMemoryContext;
        throw;
      }
    });
  });
  // Switch away before deleting, since the current context must not be a deleted one. Both steps
  // come before the assertions, so a failed check does not skip them.
  MemoryContextSwitchTo(previous);
  MemoryContextDelete(own);
  EXPECT_EQ(after_error, own);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "relation \"t\" does not exist");
  EXPECT_EQ(error->file, "hostsim");
  EXPECT_EQ(error->line, 5);
}

// What did not come from the failure function meets the failure hook at the entry point.
TEST_F(HeldError, StandardExceptionMeetsTheFailureHookAtTheEntryPoint) {
  // The guarded_entry call must stay on the very next line, because the expected log text contains
  // that line number.
  const unsigned line = __LINE__ + 1;
  auto error = hostsim::testing::catch_error([] { guarded_entry([] { throw std::runtime_error("map::at"); }); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "panic: map::at");
  EXPECT_EQ(error->sqlstate, "38000");
  // One failure has two outputs: the error with the short panic text, and a log report that adds
  // the source location.
  auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, LOG);
  EXPECT_NE(reports[0].message.find(fmt::format("held_error_test.cpp\", line: {},", line)), std::string::npos)
      << reports[0].message;
  EXPECT_TRUE(reports[0].message.ends_with("): map::at")) << reports[0].message;
}

}  // namespace
}  // namespace norv::panic
