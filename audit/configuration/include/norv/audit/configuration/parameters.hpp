#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norv/audit/rotation/rotation_mode.hpp"

// The extension's settings are host parameters under "norv_audit."; the extension defines
// none of them. Each reader asks the host afresh, so a reloaded value is seen at the next call.
// Defaults for absent values are the callers'. Main thread only: they call into the host.
namespace norv::audit::configuration {

// norv_audit.csv_file, invalid UTF-8 replaced. None when unset or empty, and, after a
// WARNING, when it names a directory (symbolic links followed).
std::optional<std::string> csv_file();

// norv_audit.csv_file_rotation as decoded text (invalid UTF-8 replaced), "off" when unset or
// empty: callers that must not fail can check it with rotation::parse_rotation_mode.
std::string csv_file_rotation_text();

// The mode that norv_audit.csv_file_rotation names exactly; any other text is an internal failure.
rotation::RotationMode csv_file_rotation_mode();

// norv_audit.rest_url when it is valid UTF-8, possibly empty.
std::optional<std::string> web_url();

// The parameter `name` as an unsigned decimal number; none when unset or unusable.
std::optional<std::uint64_t> get_cfg_usize(const char* name);

// An optional "+", then one or more ASCII digits and nothing else, fitting in 64 bits.
std::optional<std::uint64_t> parse_usize(std::string_view text);

}  // namespace norv::audit::configuration
