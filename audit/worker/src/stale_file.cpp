#include "stale_file.hpp"

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "norv/audit/csv/csv_reader.hpp"
#include "norv/flock_wrapper/regular_file.hpp"

namespace norv::audit::worker {
namespace {

using namespace std::chrono;
using rotation::RotationMode;

// The longest stretch of time that one name of the ring covers.
seconds period_of(RotationMode mode) {
  switch (mode) {
    case RotationMode::Off:
      break;
    case RotationMode::Day:
      return hours(1);
    case RotationMode::Week:
    case RotationMode::Month:
      return days(1);
    case RotationMode::Year:
      return days(31);
  }
  return seconds::max();
}

// Seconds since 1970 of a row's timestamp column ("2024-03-05T07:08:09[.nnnnnnnnn]Z", UTC).
std::optional<std::int64_t> seconds_of(const std::string& timestamp) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  if (std::sscanf(timestamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  const sys_seconds at = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return at.time_since_epoch().count();
}

}  // namespace

bool holds_an_earlier_cycle(const std::string& path, RotationMode mode, std::timespec now) {
  auto file = flock_wrapper::open_regular_file(path, O_RDONLY);
  if (!file) return false;
  const std::optional<csv_reader::LastRecord> last = csv_reader::last_record_from_end(file->get());
  if (!last || last->id == 0) return false;
  const std::optional<std::int64_t> stamped = seconds_of(last->timestamp);
  if (!stamped) return false;
  return now.tv_sec - *stamped >= period_of(mode).count();
}

}  // namespace norv::audit::worker
