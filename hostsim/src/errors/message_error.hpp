// An error that is its message alone: what hostsim's parsers, settings and scenario steps give.
#pragma once

#include <string>

#include "norv/core/error.hpp"

namespace hostsim {

class MessageError final : public norv::Error {
 public:
  explicit MessageError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace hostsim
