#include "controller/server_log.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace hostsim {

std::vector<std::string> server_log_messages() {
  std::vector<std::string> messages;
  std::ifstream file("log/server.jsonl");
  std::string line;
  while (std::getline(file, line)) {
    // A line being written right now may be incomplete; it is read again at the next poll.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_object() && entry.contains("message") && entry["message"].is_string()) {
      messages.push_back(entry["message"].get<std::string>());
    }
  }
  return messages;
}

std::size_t count_log_messages(std::string_view text) {
  std::size_t count = 0;
  for (const std::string& message : server_log_messages()) {
    if (message.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace hostsim
