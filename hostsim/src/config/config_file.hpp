// The configuration file's syntax: "name = value" lines ("=" optional), single-quoted strings
// ('' or \' for a quote), "#" comments. Names are case-insensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace hostsim {

struct ConfigEntry {
  std::string name;  // lower case
  std::string value;
  int line = 0;
};

class ConfigSyntaxError final : public norv::Error {
 public:
  ConfigSyntaxError(int line, std::string near) : line_(line), near_(std::move(near)) {}
  std::string message() const override;
  int line() const { return line_; }

 private:
  int line_;
  std::string near_;
};

// Every setting line in file order; a later line for the same name wins when applied.
norv::Result<std::vector<ConfigEntry>, ConfigSyntaxError> parse_config_text(std::string_view text);

// A Boolean value: on/off, true/false, yes/no, 1/0, in any case.
std::optional<bool> parse_bool(std::string_view value);

// A value written as the file keeps strings: single-quoted, quotes and backslashes escaped.
std::string quote_config_value(std::string_view value);

}  // namespace hostsim
