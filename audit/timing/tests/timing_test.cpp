#include "norv/audit/timing/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "norv/testing/scratch_dir.hpp"

namespace norv::audit::timing {
namespace {

TEST(Timing, TestFunctionsReplaceTheClockAndTheSleeper) {
  static std::chrono::nanoseconds slept{};
  set_for_testing([]() noexcept { return std::timespec{42, 7}; },
                  [](std::chrono::nanoseconds d) noexcept { slept += d; });
  EXPECT_EQ(wall_now().tv_sec, 42);
  EXPECT_EQ(wall_now().tv_nsec, 7);
  sleep_for(std::chrono::seconds(59));
  EXPECT_EQ(slept, std::chrono::seconds(59));
  // The sleeper also stands in for a wait that a wake-up could end.
  bool waited = false;
  wait_for(std::chrono::seconds(1), [&](auto) { waited = true; });
  EXPECT_FALSE(waited);
  EXPECT_EQ(slept, std::chrono::seconds(60));
  set_for_testing(nullptr, nullptr);
  EXPECT_GT(wall_now().tv_sec, 1'700'000'000);
}

// The environment's seams are read once per process, so they are tried in a child, which makes
// its own directory and removes it before it exits.
TEST(Timing, EnvironmentGivesTheClockOfAFileAndShortWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a newly executed child reads them afresh
  ASSERT_EXIT(
      {
        bool ok = false;
        {
          const norv::testing::ScratchDir dir("norv-timing");
          const std::string path = dir.file("now");
          std::ofstream(path) << "1767596100.000000005\n";
          setenv("NORV_AUDIT_TEST_NOW_FILE", path.c_str(), 1);
          setenv("NORV_AUDIT_TEST_SLEEP_DIVISOR", "1000", 1);
          std::timespec now = wall_now();
          auto start = std::chrono::steady_clock::now();
          sleep_for(std::chrono::seconds(1));
          auto took = std::chrono::steady_clock::now() - start;
          ok = now.tv_sec == 1767596100 && now.tv_nsec == 5 && took < std::chrono::milliseconds(500) &&
               wait_length(std::chrono::seconds(5)) == std::chrono::milliseconds(5) &&
               deadline_after(std::chrono::seconds(1)) - std::chrono::steady_clock::now() < std::chrono::milliseconds(500);
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norv::audit::timing
