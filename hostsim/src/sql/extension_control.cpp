#include "extension_control.hpp"

#include "config/config_file.hpp"

namespace hostsim::sql {
namespace {

norv::Err<ControlError> fail(std::string text) { return norv::err(ControlError(std::move(text))); }

}  // namespace

norv::Result<ExtensionControl, ControlError> parse_extension_control(std::string_view text, std::string_view file) {
  auto entries = parse_config_text(text);
  if (!entries) {
    return fail("syntax error in file \"" + std::string(file) + "\" line " + std::to_string(entries.error().line()));
  }
  ExtensionControl control;
  for (const ConfigEntry& entry : entries.value()) {
    const std::string& name = entry.name;
    if (name == "comment") {
      control.comment = entry.value;
    } else if (name == "default_version") {
      control.default_version = entry.value;
    } else if (name == "module_pathname") {
      control.module_pathname = entry.value;
    } else if (name == "relocatable" || name == "superuser" || name == "trusted") {
      const auto flag = parse_bool(entry.value);
      if (!flag) return fail("parameter \"" + name + "\" requires a Boolean value");
      (name == "relocatable" ? control.relocatable : name == "superuser" ? control.superuser : control.trusted) = *flag;
    } else {
      return fail("unrecognized parameter \"" + name + "\" in file \"" + std::string(file) + "\"");
    }
  }
  return control;
}

}  // namespace hostsim::sql
