#include "host_option.hpp"

#include "host/config.h"
#include "norv/host_bindings/host_call.hpp"

namespace norv::audit::configuration {

std::optional<std::string> host_option(const char* name) {
  // missing_ok: an unknown parameter is a null pointer, not an ERROR; no privilege check.
  const char* value = bindings::host_call(GetConfigOption, name, true, false);
  if (value == nullptr) return std::nullopt;
  // The host may replace its text at the next reload: keep nothing of it.
  return std::string(value);
}

}  // namespace norv::audit::configuration
