/*
 * Checks the mode texts, then the rotated names at fixed instants. The RotatedNames fixture swaps
 * the wall clock for one that returns now_, and at() sets that instant together with TZ, so it has
 * to run before the generate_path calls that depend on the time. TZ belongs to the whole process,
 * so the fixture saves it before each test and puts it back afterwards.
 */
#include "norv/audit/rotation/rotation_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "norv/audit/timing/timing.hpp"
#include "norv/core/failure.hpp"

namespace norv::audit::rotation {
namespace {

using enum RotationMode;

TEST(RotationMode, TextsRoundTripExactly) {
  for (RotationMode mode : {Off, Day, Week, Month, Year}) {
    EXPECT_EQ(parse_rotation_mode(to_text(mode)), mode);
  }
  EXPECT_EQ(to_text(Week), "week");
  // Near misses: wrong case, blanks on either side, an unknown word and a mere beginning of "off".
  for (std::string_view text : {"", "Day", "DAY", " day", "day ", "hour", "of"}) {
    EXPECT_EQ(parse_rotation_mode(text), std::nullopt) << text;
  }
}

// A fixed instant in a chosen time zone.
class RotatedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    // The clock function captures nothing, so the instant it returns has to live in a static
    // member.
    timing::set_for_testing([]() noexcept { return std::timespec{now_, 0}; }, nullptr);
  }
  // A TZ that was absent is unset again rather than set to an empty text, which would not select
  // the same zone.
  void TearDown() override {
    timing::set_for_testing(nullptr, nullptr);
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  // Needs no tzset of its own: generate_path reads the clock and the zone anew for each rotated
  // name.
  static void at(std::time_t seconds, const char* tz) {
    now_ = seconds;
    setenv("TZ", tz, 1);
  }

  static inline std::time_t now_ = 0;
  // A copy, because the text getenv returns may not survive the setenv in at(). It stays empty
  // when TZ was not set.
  std::optional<std::string> saved_tz_;
};

TEST_F(RotatedNames, EveryModeAtOneMoment) {
  at(1767597300, "UTC");  // Monday 5 January 2026, 07:15
  EXPECT_EQ(generate_path(Off, "/var/log/audit.csv"), "/var/log/audit.csv");
  EXPECT_EQ(generate_path(Day, "/var/log/audit.csv"), "/var/log/audit_07h_of_day.csv");
  EXPECT_EQ(generate_path(Week, "/var/log/audit.csv"), "/var/log/audit_Mon_of_week.csv");
  EXPECT_EQ(generate_path(Month, "/var/log/audit.csv"), "/var/log/audit_05d_of_month.csv");
  EXPECT_EQ(generate_path(Year, "/var/log/audit.csv"), "/var/log/audit_January_of_year.csv");
}

// The marker goes before the last extension only, so "audit.tar.gz" keeps "audit.tar" together.
// The base "/x/audit." loses its dot, because an empty extension is not joined back.
TEST_F(RotatedNames, BaseNamesKeepTheirShape) {
  at(1767597300, "UTC");
  struct Case {
    std::string_view base, rotated;
  };
  const Case cases[] = {
      {"audit.csv", "audit_07h_of_day.csv"},
      {"/x/audit", "/x/audit_07h_of_day"},
      {"/x/.audit.csv", "/x/.audit_07h_of_day.csv"},
      {"/x/audit.tar.gz", "/x/audit.tar_07h_of_day.gz"},
      {"/x/audit.", "/x/audit_07h_of_day"},
      {"/x/audit.csv/", "/x/audit_07h_of_day.csv"},
      {"/x/audit.main.csv", "/x/audit.main_07h_of_day.csv"},
      {"./audit.csv", "./audit_07h_of_day.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(generate_path(Day, c.base), c.rotated) << c.base;
  // With Off the text is not even normalized: the doubled slash stays, and a base without a file
  // name is no failure.
  EXPECT_EQ(generate_path(Off, "/x//audit.csv"), "/x//audit.csv");
  EXPECT_EQ(generate_path(Off, "/x/.."), "/x/..");
}

// Hour 0, day 1 and Sunday are the low ends, where zero padding or a table index off by one would
// show; hour 23 and day 31 are the high ends.
TEST_F(RotatedNames, MarkersAtTheEndsOfTheirRanges) {
  struct Case {
    std::time_t at;
    RotationMode mode;
    std::string_view rotated;
  };
  const Case cases[] = {
      {1767573000, Day, "a_00h_of_day.csv"},         // 00:30
      {1767657540, Day, "a_23h_of_day.csv"},         // 23:59
      {1767528000, Week, "a_Sun_of_week.csv"},       // Sunday 4 January
      {1777636800, Month, "a_01d_of_month.csv"},     // 1 May
      {1798759800, Month, "a_31d_of_month.csv"},     // 31 December
      {1777636800, Year, "a_May_of_year.csv"},
      {1790769600, Year, "a_September_of_year.csv"},
  };
  for (const auto& c : cases) {
    at(c.at, "UTC");
    EXPECT_EQ(generate_path(c.mode, "a.csv"), c.rotated);
  }
}

TEST_F(RotatedNames, LocalTimeFollowsTheTimeZoneOfEachCall) {
  at(1798759800, "UTC");  // 31 December 2026, 23:30 UTC
  EXPECT_EQ(generate_path(Day, "a.csv"), "a_23h_of_day.csv");
  // This zone is 14 hours ahead of UTC, so 23:30 becomes 13:30 on the next day and the hour,
  // weekday, day and month all change, with the clock standing still.
  at(1798759800, "Pacific/Kiritimati");  // already 1 January 2027, 13:30, a Friday
  EXPECT_EQ(generate_path(Day, "a.csv"), "a_13h_of_day.csv");
  EXPECT_EQ(generate_path(Week, "a.csv"), "a_Fri_of_week.csv");
  EXPECT_EQ(generate_path(Month, "a.csv"), "a_01d_of_month.csv");
  EXPECT_EQ(generate_path(Year, "a.csv"), "a_January_of_year.csv");
  // POSIX offsets count westward, so the 5 means five hours behind UTC.
  at(1798759800, "<-05>5");  // a POSIX zone rule needs no zone file: 18:30
  EXPECT_EQ(generate_path(Day, "a.csv"), "a_18h_of_day.csv");
}

TEST_F(RotatedNames, DaylightSavingChangesSkipOrRepeatAnHour) {
  // Clocks go forward at 02:00 on 29 March 2026: 01:59:59 is followed by 03:00:00.
  at(1774745999, "Europe/Berlin");
  EXPECT_EQ(generate_path(Day, "a.csv"), "a_01h_of_day.csv");
  // One second later the hour in the name jumps from 01 to 03, so this day has no file for hour
  // 02.
  at(1774746000, "Europe/Berlin");
  EXPECT_EQ(generate_path(Day, "a.csv"), "a_03h_of_day.csv");
  // Clocks go back at 03:00 on 25 October 2026: 02:30 comes twice, an hour apart, same name.
  at(1792888200, "Europe/Berlin");
  EXPECT_EQ(generate_path(Day, "a.csv"), "a_02h_of_day.csv");
  // 3600 seconds after the previous instant, yet the local hour is 02 again, so both hours share
  // one file name.
  at(1792891800, "Europe/Berlin");
  EXPECT_EQ(generate_path(Day, "a.csv"), "a_02h_of_day.csv");
}

TEST_F(RotatedNames, ABaseWithoutFileNameCannotRotate) {
  at(1767597300, "UTC");
  // The mode must not be Off here, since Off returns before the path is split.
  EXPECT_THROW(generate_path(Day, "/x/.."), InternalFailure);
}

}  // namespace
}  // namespace norv::audit::rotation
