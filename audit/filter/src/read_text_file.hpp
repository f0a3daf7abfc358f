#pragma once

#include <string>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace norv::audit::toml_config {

// The whole regular file as UTF-8 text; anything else at the path is refused at once.
Result<std::string, IoError> read_text_file(const std::string& path);

}  // namespace norv::audit::toml_config
