/*
 * Checks the order of hook and throw in fail(), the silence of logging without a sink, and the
 * text of check_eq(). Hook and sink are plain function pointers, so what they observe is passed
 * back through globals or a static. Both are process-wide, so each test that installs one takes it
 * out again.
 */
#include <gtest/gtest.h>

#include "norv/core/failure.hpp"
#include "norv/core/log.hpp"

namespace {

std::string seen_text;
unsigned seen_line = 0;
bool thrown_when_hook_ran = false;

void recording_hook(std::optional<std::string_view> text, const std::source_location& where) {
  seen_text = text ? std::string(*text) : "<none>";
  seen_line = where.line();
  // Zero uncaught exceptions here means that the hook ran before the throw.
  thrown_when_hook_ran = std::uncaught_exceptions() > 0;
}

TEST(Fail, RunsTheHookAtTheFailureSiteThenThrows) {
  norv::FailureHook previous = norv::set_failure_hook(recording_hook);
  unsigned line = 0;
  try {
    // The default source_location argument is taken where fail() is called, so this line must stay
    // directly above that call.
    line = __LINE__ + 1;
    norv::fail("capacity overflow");
  } catch (const norv::InternalFailure& failure) {
    EXPECT_STREQ(failure.what(), "capacity overflow");
  }
  norv::set_failure_hook(previous);

  EXPECT_EQ(seen_text, "capacity overflow");
  EXPECT_EQ(seen_line, line);
  EXPECT_FALSE(thrown_when_hook_ran);
}

TEST(LogFacade, RecordsNothingWithoutASink) {
  static int calls = 0;
  // No sink is set yet, so this record must not be counted; the final count of 1 comes from the
  // second one alone.
  norv::log::record(norv::log::Level::Error, "t", "{}", 1);
  norv::log::set_sink([](norv::log::Level, std::string_view target, std::string_view message) {
    ++calls;
    EXPECT_EQ(target, "shmem_utils::memmap");
    EXPECT_EQ(message, "mmap returned null pointer");
  });
  norv::log::record(norv::log::Level::Error, "shmem_utils::memmap", "mmap returned null pointer");
  norv::log::set_sink(nullptr);
  EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

TEST(CheckEq, NamesBothValues) {
  try {
    norv::check_eq(4242, 4243, "Memory contexts must only be used from the main thread");
    FAIL() << "no failure";
  } catch (const norv::InternalFailure& failure) {
    EXPECT_STREQ(failure.what(),
                 "assertion `left == right` failed: Memory contexts must only be used from the main thread\n"
                 "  left: 4242\n right: 4243");
  }
}

}  // namespace
