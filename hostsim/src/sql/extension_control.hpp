// An extension's control file (NAME.control in the extension directory), which CREATE
// EXTENSION reads; it is written as the configuration file is.
#pragma once

#include <string>
#include <string_view>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace hostsim::sql {

struct ControlError final : norv::Error {
  explicit ControlError(std::string text) : text(std::move(text)) {}
  std::string message() const override { return text; }
  std::string text;
};

struct ExtensionControl {
  std::string comment;
  std::string default_version;
  std::string module_pathname;  // empty: the script must not use MODULE_PATHNAME
  bool relocatable = false;
  bool superuser = true;  // only a superuser may create it
  bool trusted = false;
};

// FILE names the file in messages.
norv::Result<ExtensionControl, ControlError> parse_extension_control(std::string_view text, std::string_view file);

}  // namespace hostsim::sql
