/*
 * Drives the host's error reporting inside the test process. errstart opens a report, errmsg and
 * its companions fill it, and errfinish either emits it or, at ERROR, jumps to the nearest
 * handler. The tests therefore look in two places: catch_error returns the ERROR that was raised,
 * and take_reports lists what was emitted. The pending cancel and the holdoff count are globals of
 * the host, so a test that sets them must leave them cleared.
 */
#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "host/config.h"
#include "host/elog.h"
#include "host/memory.h"
#include "testing/in_process.hpp"

namespace hostsim {
namespace {

class Elog : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_process();
    // Drops what was recorded before the test, so that its counts cover its own reports only.
    testing::take_reports();
  }
};

// Gives each field a value of its own for expect_everything to compare. It needs a handler around
// it, because errfinish leaves by a long jump.
void raise_with_everything() {
  if (errstart(ERROR, nullptr)) {
    errcode(ERRCODE_EXTERNAL_ROUTINE_EXCEPTION);
    // A printf format: "%%" prints one percent sign, a backslash prints as it is.
    errmsg("panic: %s, 50%% a\\\\b", "100%");
    errhint("the hint %d", 1);
    errdetail("the detail");
    // The place is passed in by hand, so this name and 239 come back as the file and line of the
    // record.
    errfinish("norv_panic_handler", 239, nullptr);
  }
  ADD_FAILURE() << "errfinish returned at ERROR";
}

// Every field that raise_with_everything gave the error.
void expect_everything(const std::optional<testing::ReportRecord>& error) {
  ASSERT_TRUE(error);
  EXPECT_EQ(error->level, ERROR);
  EXPECT_EQ(error->sqlstate, "38000");
  // Only the format is interpreted: 50%% becomes 50%, while the percent sign that came in through
  // %s stays as it was.
  EXPECT_EQ(error->message, "panic: 100%, 50% a\\\\b");
  EXPECT_EQ(error->hint, "the hint 1");
  EXPECT_EQ(error->detail, "the detail");
  EXPECT_EQ(error->file, "norv_panic_handler");
  EXPECT_EQ(error->line, 239);
}

TEST_F(Elog, ErrorJumpsToTheHandlerWithEveryField) {
  expect_everything(testing::catch_error(raise_with_everything));
  // A caught ERROR is handled, not emitted.
  EXPECT_TRUE(testing::take_reports().empty());
}

TEST_F(Elog, ReThrowReachesTheOuterHandlerWithTheSameError) {
  // Lives outside the body, whose frames the long jump abandons, so the count is still there to
  // check afterwards.
  int inner_catches = 0;
  auto error = testing::catch_error([&] {
    PG_TRY();
    { raise_with_everything(); }
    PG_CATCH();
    {
      ++inner_catches;
      // The handler of catch_error is the current one again inside PG_CATCH, so the error goes
      // there and not back to this block.
      PG_RE_THROW();
    }
    PG_END_TRY();
  });
  EXPECT_EQ(inner_catches, 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "panic: 100%, 50% a\\\\b");
}

// The handler's idiom of holding an error past itself: switch out of ErrorContext, copy, flush,
// and later raise the copy again.
TEST_F(Elog, CopiedErrorIsHeldOffTheStackAndRaisedAgainUnchanged) {
  MemoryContext caller = CurrentMemoryContext;
  MemoryContext in_handler = nullptr;
  ErrorData* copy = nullptr;
  PG_TRY();
  { raise_with_everything(); }
  PG_CATCH();
  {
    in_handler = CurrentMemoryContext;
    // The order matters: the copy is allocated in the current context and is refused in
    // ErrorContext, and the flush discards the original, so it has to come last.
    MemoryContextSwitchTo(caller);
    copy = CopyErrorData();
    FlushErrorState();
  }
  PG_END_TRY();
  EXPECT_EQ(in_handler, ErrorContext);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->elevel, ERROR);
  EXPECT_STREQ(copy->message, "panic: 100%, 50% a\\\\b");
  // With the stack flushed, a full stack of reports fits again.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(errstart(LOG, nullptr));
  // All five reports are open at once, and each errmsg and errfinish works on the innermost one,
  // so the report opened last gets "nested 0".
  for (int i = 0; i < 5; ++i) {
    errmsg("nested %d", i);
    errfinish("f", i, nullptr);
  }
  EXPECT_EQ(testing::take_reports().size(), 5u);

  // The handler that caught the original is gone by now; the copy alone carries the fields.
  // Raising it does not use it up, so it still has to be freed.
  expect_everything(testing::catch_error([&] { ReThrowError(copy); }));
  FreeErrorData(copy);
}

TEST_F(Elog, CopyInsideErrorContextIsRefused) {
  // The block runs in a child process, so its death leaves the error state of this process alone.
  // The handler starts in ErrorContext and copies without switching out of it.
  EXPECT_DEATH(
      {
        PG_TRY();
        { raise_with_everything(); }
        PG_CATCH();
        { CopyErrorData(); }
        PG_END_TRY();
      },
      "CopyErrorData called in ErrorContext");
}

TEST_F(Elog, DefaultSqlstateFollowsTheLevel) {
  // Neither report calls errcode, so the SQLSTATE comes from the level: 01000 for the WARNING,
  // XX000 for the ERROR.
  ASSERT_TRUE(errstart(WARNING, nullptr));
  errmsg("careful");
  errfinish("f", 1, nullptr);
  auto error = testing::catch_error([] {
    if (errstart(ERROR, nullptr)) {
      errmsg("plain");
      errfinish("f", 2, nullptr);
    }
  });
  auto reports = testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].sqlstate, "01000");
  EXPECT_EQ(reports[0].detail, std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sqlstate, "XX000");
}

TEST_F(Elog, PendingCancelFailsTheStatementAtTheEndOfAReportBelowError) {
  // Sets the flag by hand in place of a cancel request. errfinish first emits the WARNING, then
  // notices the flag and raises the cancel as an ERROR, so a report below ERROR may not return
  // either.
  QueryCancelPending = 1;
  auto error = testing::catch_error([] {
    if (errstart(WARNING, nullptr)) {
      errmsg("before the cancel");
      errfinish("f", 3, nullptr);
    }
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->sqlstate, "57014");
  EXPECT_EQ(error->message, "canceling statement due to user request");
  // Raising the cancel uses up the request; otherwise the next report would raise it again.
  EXPECT_EQ(QueryCancelPending, 0);
  auto reports = testing::take_reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].message, "before the cancel");
}

TEST_F(Elog, HeldOffCancelStaysPendingUntilAnErrorEndsTheHoldoff) {
  QueryCancelPending = 1;
  // While the holdoff count is above zero, errfinish leaves a pending cancel alone and returns as
  // usual.
  HOLD_INTERRUPTS();
  auto none = testing::catch_error([] {
    if (errstart(WARNING, nullptr)) {
      errmsg("while held off");
      errfinish("f", 4, nullptr);
    }
  });
  EXPECT_FALSE(none);
  EXPECT_EQ(QueryCancelPending, 1);
  auto error = testing::catch_error([] {
    if (errstart(ERROR, nullptr)) {
      errmsg("an error inside the holdoff section");
      errfinish("f", 5, nullptr);
    }
  });
  ASSERT_TRUE(error);
  // There is no matching RESUME_INTERRUPTS: the ERROR itself puts the count back to zero. The
  // cancel is still pending and would be raised at the next chance.
  EXPECT_EQ(InterruptHoldoffCount, 0u);
  EXPECT_EQ(QueryCancelPending, 1);
  // The flag outlives the test and would cancel a report of a later one in the same process.
  QueryCancelPending = 0;
}

// One setting, the level of one report, and whether errstart should ask for it to be built.
struct FilterCase {
  const char* log_min_messages;
  int level;
  bool wanted;
};

class ServerLogFilter : public Elog, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ServerLogFilter, FollowsTheHostsRanking) {
  const FilterCase& c = GetParam();
  ASSERT_TRUE(set_setting("log_min_messages", c.log_min_messages));
  // The handler is needed for the ERROR case, where errfinish jumps. That report is wanted even
  // under "panic": the setting filters the log, but an ERROR must still be raised.
  testing::catch_error([&] {
    EXPECT_EQ(errstart(c.level, nullptr), c.wanted);
    // When errstart returns false it has opened no report, so there is nothing for errmsg to fill
    // or errfinish to close.
    if (c.wanted) {
      errmsg("m");
      errfinish("f", 1, nullptr);
    }
  });
}

// LOG ranks between ERROR and FATAL for the server log.
INSTANTIATE_TEST_SUITE_P(Levels, ServerLogFilter,
                         ::testing::Values(FilterCase{"warning", WARNING, true}, FilterCase{"warning", NOTICE, false},
                                           FilterCase{"warning", LOG, true}, FilterCase{"error", LOG, true},
                                           FilterCase{"fatal", LOG, false}, FilterCase{"log", WARNING, false},
                                           FilterCase{"log", LOG, true}, FilterCase{"debug5", DEBUG5, true},
                                           FilterCase{"debug4", DEBUG5, false}, FilterCase{"panic", ERROR, true}));

}  // namespace
}  // namespace hostsim
