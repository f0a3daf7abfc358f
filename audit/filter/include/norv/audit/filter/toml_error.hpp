#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "norv/core/error.hpp"

namespace norv::audit::toml_config {

// Where in the filter file a reading failure lies: 1-based line and column, and that line.
struct TomlPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  std::string line_text;
};

// A failure to read the filter file: a TOML syntax error or a record that does not fit. Shown
// as the reader's report: the position, the offending line with a caret, then the message.
class TomlError final : public norv::Error {
 public:
  TomlError(std::string message, std::optional<TomlPosition> position)
      : message_(std::move(message)), position_(std::move(position)) {}

  std::string message() const override;
  // The message part alone, without the position.
  const std::string& description() const noexcept { return message_; }
  const std::optional<TomlPosition>& position() const noexcept { return position_; }

 private:
  std::string message_;
  std::optional<TomlPosition> position_;
};

}  // namespace norv::audit::toml_config
