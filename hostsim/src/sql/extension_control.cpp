#include "extension_control.hpp"

#include <cctype>
#include <optional>

namespace hostsim::sql {
namespace {

norv::Err<ControlError> fail(std::string text) { return norv::err(ControlError(std::move(text))); }

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

void skip_blanks(std::string_view line, size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
}

// A quoted value (pos at the opening quote) or a bare word; nullopt when malformed.
std::optional<std::string> value_at(std::string_view line, size_t& pos) {
  std::string value;
  if (pos < line.size() && line[pos] == '\'') {
    for (++pos; pos < line.size(); ++pos) {
      if (line[pos] != '\'') {
        value += line[pos];
      } else if (pos + 1 < line.size() && line[pos + 1] == '\'') {
        value += '\'';
        ++pos;
      } else {
        ++pos;
        return value;
      }
    }
    return std::nullopt;
  }
  while (pos < line.size() && (is_name_char(line[pos]) || line[pos] == '-' || line[pos] == '$' || line[pos] == '/')) {
    value += line[pos++];
  }
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<bool> boolean_of(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (value == "true" || value == "on" || value == "yes" || value == "1") return true;
  if (value == "false" || value == "off" || value == "no" || value == "0") return false;
  return std::nullopt;
}

}  // namespace

norv::Result<ExtensionControl, ControlError> parse_extension_control(std::string_view text, std::string_view file) {
  ExtensionControl control;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    const std::string syntax_error = "syntax error in file \"" + std::string(file) + "\" line " + std::to_string(line_number);

    size_t pos = 0;
    skip_blanks(line, pos);
    if (pos == line.size() || line[pos] == '#') continue;
    std::string name;
    while (pos < line.size() && is_name_char(line[pos])) name += line[pos++];
    if (name.empty()) return fail(syntax_error);
    skip_blanks(line, pos);
    if (pos < line.size() && line[pos] == '=') ++pos;
    skip_blanks(line, pos);
    const auto value = value_at(line, pos);
    if (!value) return fail(syntax_error);
    skip_blanks(line, pos);
    if (pos < line.size() && line[pos] != '#') return fail(syntax_error);

    if (name == "comment") {
      control.comment = *value;
    } else if (name == "default_version") {
      control.default_version = *value;
    } else if (name == "module_pathname") {
      control.module_pathname = *value;
    } else if (name == "relocatable" || name == "superuser" || name == "trusted") {
      const auto flag = boolean_of(*value);
      if (!flag) return fail("parameter \"" + name + "\" requires a Boolean value");
      (name == "relocatable" ? control.relocatable : name == "superuser" ? control.superuser : control.trusted) = *flag;
    } else {
      return fail("unrecognized parameter \"" + name + "\" in file \"" + std::string(file) + "\"");
    }
  }
  return control;
}

}  // namespace hostsim::sql
