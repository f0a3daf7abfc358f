/*
 * Lays a reading failure out as a report with a caret, or gives the bare message when there is no
 * position.
 */
#include "norv/audit/filter/toml_error.hpp"

#include <fmt/format.h>

namespace norv::audit::toml_config {

std::string TomlError::message() const {
  if (!position_) return message_;
  const std::string number = std::to_string(position_->line);
  const std::string gutter(number.size(), ' ');
  // Column 8 takes seven spaces; column 0 is kept from wrapping below zero.
  const std::string indent(position_->column > 0 ? position_->column - 1 : 0, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", position_->line,
                     position_->column, gutter, number, position_->line_text, gutter, indent, message_);
}

}  // namespace norv::audit::toml_config
