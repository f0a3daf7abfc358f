// A scenario script as lines; a "file PATH" line takes the lines up to "end" as its content.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "controller/scenario_error.hpp"

namespace hostsim {

struct ScriptLine {
  int number = 0;
  std::string text;
  std::string block;  // the content of a "file" line, every line ended by a newline
};

norv::Result<std::vector<ScriptLine>, ScenarioError> split_script(std::string_view script);

}  // namespace hostsim
