#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv::audit::rotation {

// How the CSV file cycles through names: by hour of day, weekday, day of month or month.
enum class RotationMode : std::uint8_t { Off, Day, Week, Month, Year };

// The mode's text, as the parameter holds it and messages show it.
std::string_view to_text(RotationMode mode);

// The mode whose text is exactly `text` (case-sensitive, no blanks allowed).
std::optional<RotationMode> parse_rotation_mode(std::string_view text);

// The name of the file for the present local moment (system time zone: TZ, else
// /etc/localtime). Off gives the base path unchanged; the other modes put the marker of the
// moment between the base name's stem and extension. Raises "missing filename" through
// norv::fail when the base path has no file name to rotate.
std::string generate_path(RotationMode mode, std::string_view base_path);

}  // namespace norv::audit::rotation
