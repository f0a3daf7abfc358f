// Why a scenario failed; the controller prints it with the script line and exits non-zero.
#pragma once

#include <string>

#include "errors/message_error.hpp"
#include "norv/core/result.hpp"

namespace hostsim {

using ScenarioError = MessageError;

using Step = norv::Result<void, ScenarioError>;

inline Step fail_step(std::string text) { return norv::err(ScenarioError(std::move(text))); }

}  // namespace hostsim
