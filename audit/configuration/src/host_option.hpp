#pragma once

#include <optional>
#include <string>

namespace norv::audit::configuration {

// A copy of the host's text of a parameter, bytes as they are; none when the host does not
// know the parameter.
std::optional<std::string> host_option(const char* name);

}  // namespace norv::audit::configuration
