/*
 * Builds a file name from a rotation mode and the present local time. generate_path takes the time
 * from local_now, lets marker format the one unit the mode cycles on, and splits and rejoins the
 * base path with the path helpers. A marker holds no larger unit, so a name comes back when its
 * cycle starts again.
 */
#include "norv/audit/rotation/rotation_mode.hpp"

#include <array>
#include <ctime>

#include <fmt/format.h>

#include "norv/audit/rotation/paths.hpp"
#include "norv/audit/timing/timing.hpp"

namespace norv::audit::rotation {
namespace {

// Indexed by the enum's value in both directions, so the order must stay that of RotationMode.
constexpr std::array<std::string_view, 5> kTexts{"off", "day", "week", "month", "year"};

// Fixed English names: the file names must not change with the server's locale.
constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// tm_mon counts from 0 for January, as tm_wday does from 0 for Sunday, so both tables are indexed
// without an offset.
constexpr std::array<std::string_view, 12> kMonths{"January", "February", "March",     "April",   "May",      "June",
                                                   "July",    "August",   "September", "October", "November", "December"};

std::tm local_now() {
  std::time_t seconds = timing::wall_now().tv_sec;
  // localtime_r alone keeps the zone it first saw; the worker must follow a changed TZ.
  tzset();
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string marker(RotationMode mode, const std::tm& local) {
  switch (mode) {
    case RotationMode::Day: return fmt::format("{:02}h_of_day", local.tm_hour);
    case RotationMode::Week: return fmt::format("{}_of_week", kWeekdays[static_cast<std::size_t>(local.tm_wday)]);
    case RotationMode::Month: return fmt::format("{:02}d_of_month", local.tm_mday);
    case RotationMode::Year: return fmt::format("{}_of_year", kMonths[static_cast<std::size_t>(local.tm_mon)]);
    case RotationMode::Off: break;
  }
  // generate_path returns before this call for Off, so no name is built with an empty marker.
  return {};
}

}  // namespace

std::string_view to_text(RotationMode mode) { return kTexts[static_cast<std::size_t>(mode)]; }

std::optional<RotationMode> parse_rotation_mode(std::string_view text) {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (kTexts[i] == text) return static_cast<RotationMode>(i);
  }
  return std::nullopt;
}

std::string generate_path(RotationMode mode, std::string_view base_path) {
  // Off leaves before the path is split, so even a base such as "/x/.." comes back as given
  // instead of failing.
  if (mode == RotationMode::Off) return std::string(base_path);
  const std::tm local = local_now();
  helpers::PathParts parts = helpers::disjoin_path(base_path);
  std::string file_name = fmt::format("{}_{}", parts.stem, marker(mode, local));
  return helpers::join_path(parts.parent, file_name, parts.extension);
}

}  // namespace norv::audit::rotation
