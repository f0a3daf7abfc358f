/*
 * Checks how reports and errors travel between the C++ bindings and the host. One path formats a
 * message and hands it over at once; another throws a prepared error that becomes a host ERROR
 * only when its guard is finished; a third turns an ERROR raised inside a guarded call into a C++
 * exception. The fixture drops the collected reports and resets the rendering count before each
 * test, so the exact counts do not depend on test order.
 */
#include <gtest/gtest.h>

#include "host/config.h"
#include "host/elog.h"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "testing/in_process.hpp"
#include "unprintable.hpp"

namespace norv::bindings::elog {
namespace {

// Incremented by the formatter below, which is how a test sees whether an argument was rendered at
// all.
int renderings = 0;
struct Counted {};

}  // namespace
}  // namespace norv::bindings::elog

template <>
struct fmt::formatter<norv::bindings::elog::Counted> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const norv::bindings::elog::Counted&, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    ++norv::bindings::elog::renderings;
    return fmt::format_to(ctx.out(), "counted");
  }
};

namespace norv::bindings::elog {
namespace {

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::testing::init_process();
    hostsim::testing::take_reports();
    renderings = 0;
  }
};

TEST_F(Reports, ReportsReachTheHostAsTheirTextWithModuleAndLine) {
  const std::string texts[] = {"100% done", "C:\\temp", std::string("a\0b", 3), "naïve — 日本 𝄞"};
  // Percent signs are doubled for the host's printf-style formatting and come out single again,
  // while a doubled backslash stays doubled because printf gives it no meaning. The NUL byte
  // arrives as 0x14.
  const std::string printed[] = {"100% done", "C:\\\\temp", "a\x14" "b", "naïve — 日本 𝄞"};
  // Relies on the report call standing on the very next line; the one-line loop gives all four
  // reports that same line.
  const int site_line = __LINE__ + 1;
  for (const std::string& text : texts) report(Level::Warning, Site("norv_audit::csv_writer"), "{}", text);
  auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].level, WARNING);
    EXPECT_EQ(reports[i].message, printed[i]);
    EXPECT_EQ(reports[i].file, "norv_audit::csv_writer");
    EXPECT_EQ(reports[i].line, site_line);
    EXPECT_EQ(reports[i].sqlstate, "01000");
  }
}

TEST_F(Reports, DeclinedReportIsNotEvenFormatted) {
  log_min_messages = ERROR;
  report(Level::Warning, Site("norv_audit"), "{}", Counted{});
  log_min_messages = WARNING;
  EXPECT_EQ(renderings, 0);
  EXPECT_TRUE(hostsim::testing::take_reports().empty());

  report(Level::Warning, Site("norv_audit"), "{}", Counted{});
  EXPECT_EQ(renderings, 1);
  EXPECT_EQ(hostsim::testing::take_reports().size(), 1u);
}

TEST_F(Reports, ErrorIsPreparedAndTravelsUntilFinished) {
  std::optional<ErrorGuard> guard;
  const int site_line = __LINE__ + 2;
  try {
    raise_error(Site("norvx::bindings::function_call_info"), "rows {}%", 5);
  } catch (PreparedError& prepared) {
    guard = prepared.take_guard();
  }
  ASSERT_TRUE(guard);
  EXPECT_STREQ(guard->file(), "norvx::bindings::function_call_info");
  // The length counts the terminating NUL: 35 characters give 36.
  EXPECT_EQ(guard->file_len(), sizeof "norvx::bindings::function_call_info");
  EXPECT_EQ(guard->line(), static_cast<std::uint32_t>(site_line));
  EXPECT_TRUE(hostsim::testing::take_reports().empty());

  // Only here does the error reach the host, whose jump catch_error turns into a value.
  auto error = hostsim::testing::catch_error([&] { std::move(*guard).finish(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "rows 5%");
  EXPECT_EQ(error->sqlstate, "XX000");
  EXPECT_EQ(error->line, site_line);
}

TEST_F(Reports, FormattingFailureSendsTheFixedTextAtTheSameSite) {
  const int site_line = __LINE__ + 1;
  report(Level::Log, Site("norv_panic_handler"), "value {}", testing::Unprintable{});
  auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "Error formating message");
  EXPECT_EQ(reports[0].level, LOG);
  EXPECT_EQ(reports[0].line, site_line);
}

void raise_host_error() {
  if (errstart(ERROR, nullptr)) {
    errmsg("relation does not exist");
    errfinish("hostsim", 1, nullptr);
  }
}

TEST_F(Reports, HostErrorInsideAGuardedCallUnwindsAsAnException) {
  int destroyed = 0;
  struct Tracked {
    int* counter;
    ~Tracked() { ++*counter; }
  };
  auto error = hostsim::testing::catch_error([&] {
    bool pending = false;
    try {
      // A bare long jump would skip this destructor; unwinding by exception runs it, so destroyed
      // is 1 before the host error goes on.
      Tracked tracked{&destroyed};
      host_call(raise_host_error);
    } catch (const HostErrorPending&) {
      pending = true;
    }
    EXPECT_TRUE(pending);
    EXPECT_EQ(destroyed, 1);
    // Raised again after the catch block has ended, so that the jump does not leave a C++ handler
    // half finished.
    rethrow_held_host_error();
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "relation does not exist");
}

TEST_F(Reports, GuardedCallReturnsTheHostValue) {
  EXPECT_STREQ(host_call(GetConfigOption, "client_min_messages", false, false), "notice");
  EXPECT_EQ(host_call(GetConfigOption, "norv_audit.no_such_setting", true, false), nullptr);
}

}  // namespace
}  // namespace norv::bindings::elog
