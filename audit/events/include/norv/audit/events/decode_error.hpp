#pragma once

#include <string>
#include <utility>

#include "norv/core/error.hpp"

namespace norv::audit::events {

// Why bytes are not an encoded event: a description of the first fault and where it lies.
class DecodeError final : public Error {
 public:
  explicit DecodeError(std::string description) : description_(std::move(description)) {}
  std::string message() const override { return description_; }

 private:
  std::string description_;
};

}  // namespace norv::audit::events
