#pragma once

#include <string>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace norv::audit::toml_config {

// The whole file as UTF-8 text.
Result<std::string, IoError> read_text_file(const std::string& path);

}  // namespace norv::audit::toml_config
