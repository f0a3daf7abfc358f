/*
 * Cuts a script into numbered commands, dropping blank lines and comments and gathering the
 * content of each file block into the line that opened it.
 */
#include "controller/script.hpp"

namespace hostsim {
namespace {

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

norv::Result<std::vector<ScriptLine>, ScenarioError> split_script(std::string_view script) {
  std::vector<ScriptLine> lines;
  int number = 0;
  // Points into the vector, which is valid only because nothing is pushed while a block is open;
  // growing the vector would move its elements.
  ScriptLine* open_file = nullptr;
  while (!script.empty()) {
    std::size_t end = script.find('\n');
    std::string_view raw = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view{} : script.substr(end + 1);
    ++number;
    if (open_file != nullptr) {
      if (trim(raw) == "end") {
        open_file = nullptr;
      } else {
        // Content is kept untrimmed, including blank lines and lines starting with #.
        open_file->block.append(raw).push_back('\n');
      }
      continue;
    }
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    lines.push_back(ScriptLine{number, std::string(line), ""});
    // The three forms keep a word such as "files" from opening a block.
    if (line == "file" || line.starts_with("file ") || line.starts_with("file\t")) open_file = &lines.back();
  }
  if (open_file != nullptr) {
    return norv::err(ScenarioError("line " + std::to_string(open_file->number) + ": file without a line \"end\""));
  }
  return lines;
}

}  // namespace hostsim
