#include <filesystem>

#include "host/config.h"
#include "norv/audit/filter/file_access.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::toml_config {

Result<std::string, Error> config_file_path() {
  // Unguarded: with missing_ok the host does not raise ERROR for an unknown setting.
  if (const char* setting = ::GetConfigOption("norv_audit.toml_file", true, false)) {
    return utf8::to_lossy(setting);
  }
  const std::string_view data_dir = ::DataDir != nullptr ? ::DataDir : "";
  if (auto bad = utf8::validate(data_dir)) return err(Error::data_dir_utf8(*bad));
  return (std::filesystem::path(data_dir) / "norv_audit.toml").string();
}

}  // namespace norv::audit::toml_config
