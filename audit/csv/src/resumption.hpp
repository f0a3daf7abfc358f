#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "row_file.hpp"

namespace norv::audit::csv_writer {

// Whether a directory entry may hold rows written under `base_path`: its name begins with
// the base name's stem and, when the base name has an extension, ends with the same one.
// Every rotated name of the base path is such a name.
bool is_candidate_name(std::string_view name, std::string_view stem, std::optional<std::string_view> extension);

// The id after which a writer opening `current` (already open, as `identity`) numbers its
// rows: the largest positive id of the current file and of every candidate file beside the
// base path. A file that cannot be read or holds no id is passed over, so that no id in use
// is handed out again; a directory that cannot be listed leaves the current file's id.
std::uint64_t resume_event_id(std::string_view base_path, const std::string& current_path, FileIdentity identity);

}  // namespace norv::audit::csv_writer
