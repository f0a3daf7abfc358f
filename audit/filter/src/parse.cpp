/*
 * Turns the record read from the file into the filter that is applied. use_importance picks the
 * table that counts; its known names become flags and the rest are returned as unknown keys. Names
 * in the other table are dropped without being reported.
 */
#include <utility>

#include "norv/audit/filter/conf.hpp"

namespace norv::audit::toml_config {
namespace {

// Takes each name out of the table, so that what is left are the unknown keys.
template <std::size_t N>
std::array<bool, N> take_switches(std::unordered_map<std::string, bool>& table,
                                  const std::array<std::string_view, N>& names) {
  std::array<bool, N> flags{};
  for (std::size_t i = 0; i < N; ++i) {
    // The match is exact, so "Low" does not switch low and stays behind as unknown; an absent name
    // keeps its flag off.
    auto found = table.find(std::string(names[i]));
    if (found == table.end()) continue;
    flags[i] = found->second;
    table.erase(found);
  }
  return flags;
}

std::vector<std::string> keys_of(const std::unordered_map<std::string, bool>& table) {
  std::vector<std::string> keys;
  keys.reserve(table.size());
  for (const auto& entry : table) keys.push_back(entry.first);
  return keys;
}

}  // namespace

ParsedConf parse(ConfSerialized serialized) {
  if (serialized.use_importance) {
    Conf conf(Conf::Importance{take_switches(serialized.importance, events::kImportanceNames)});
    return {conf, keys_of(serialized.importance)};
  }
  Conf conf(Conf::Events{take_switches(serialized.events, events::kCategoryKeys)});
  return {conf, keys_of(serialized.events)};
}

}  // namespace norv::audit::toml_config
