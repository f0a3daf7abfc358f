// Why a scenario failed; the controller prints it with the script line and exits non-zero.
#pragma once

#include <string>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace hostsim {

class ScenarioError final : public norv::Error {
 public:
  explicit ScenarioError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

using Step = norv::Result<void, ScenarioError>;

inline Step fail_step(std::string text) { return norv::err(ScenarioError(std::move(text))); }

}  // namespace hostsim
