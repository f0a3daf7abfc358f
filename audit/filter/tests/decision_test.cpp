// Which kinds each single switch lets through, in both modes.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <set>
#include <utility>

#include "norv/audit/filter/conf.hpp"

namespace norv::audit::toml_config {
namespace {

// Expands the index sequence into one Event per variant index, so the array covers the kinds by
// position and needs no hand-kept list. Each alternative is built from no arguments and so must be
// default constructible. The user and time are filler, since wants() is given only the kind.
template <std::size_t... I>
std::array<events::Event, events::kKindCount> one_event_per_kind(std::index_sequence<I...>) {
  return {events::Event{events::EventKind(std::in_place_index<I>), "alice", {1, 2}}...};
}
const auto kEvents = one_event_per_kind(std::make_index_sequence<events::kKindCount>{});

// Asks the configuration about one sample of each kind and collects the names it accepts. A set
// makes the comparison independent of the order of kinds.
std::set<std::string> delivered(const Conf& conf) {
  std::set<std::string> kinds;
  for (const events::Event& event : kEvents) {
    if (conf.wants(event.event_kind)) kinds.insert(std::string(events::kind_info(event.event_kind).name));
  }
  return kinds;
}

// The flag picks both the mode and the table that receives the key, so the switch lands in the
// table that mode reads and the other stays empty.
std::set<std::string> delivered_with_only(bool use_importance, const std::string& key) {
  ConfSerialized serialized{use_importance, {}, {}};
  (use_importance ? serialized.importance : serialized.events)[key] = true;
  return delivered(parse(serialized).conf);
}

TEST(Decision, EachCategorySwitchSelectsItsKind) {
  // "settings" is the key that lets Config through, while "config" alone lets nothing through.
  // "Role" (wrong case) and "low" (a level) select nothing in this mode.
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"authentication", {"Authentication"}}, {"role", {"Role"}},
      {"grant", {"Grant"}},                   {"metadata", {"Metadata"}},
      {"integrity", {"Integrity"}},           {"settings", {"Config"}},
      {"procedure-view", {"ProcedureView"}},  {"instance", {"Instance"}},
      {"recovery", {"Recovery"}},             {"config", {}},
      {"dml-retrieve", {"DmlRetrieve"}},      {"dml-modify", {"DmlModify"}},
      {"dml-delete", {"DmlDelete"}},          {"session", {"Session"}},
      {"function", {"Function"}},             {"index", {"Index"}},
      {"policy", {"Policy"}},                 {"aggregate", {"Aggregate"}},
      {"Role", {}},                           {"low", {}}};
  for (const auto& [key, kinds] : cases) EXPECT_EQ(delivered_with_only(false, key), kinds) << key;
}

TEST(Decision, EachLevelSwitchSelectsItsKindsAndNoOther) {
  // The five level sets do not overlap and together hold 17 kinds (3 + 6 + 6 + 1 + 1). The
  // category key "role" selects nothing here.
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"low", {"DmlRetrieve", "Index", "Aggregate"}},
      {"medium", {"Authentication", "Role", "Recovery", "DmlModify", "Session", "Function"}},
      {"high", {"Grant", "Metadata", "Config", "Instance", "DmlDelete", "Policy"}},
      {"critical", {"ProcedureView"}},
      {"fatal", {"Integrity"}},
      {"role", {}}};
  for (const auto& [key, kinds] : cases) EXPECT_EQ(delivered_with_only(true, key), kinds) << key;
}

TEST(Decision, ConfigOnSettingsOffDropsConfigEvents) {
  ParsedConf parsed = parse(ConfSerialized{false, {{"config", true}, {"settings", false}}, {}});
  EXPECT_TRUE(delivered(parsed.conf).empty());
}

TEST(Decision, TheInactiveTableChangesNothing) {
  std::unordered_map<std::string, bool> all_on;
  // emplace builds the std::string key from the string_view, a conversion that is explicit.
  for (std::string_view key : events::kCategoryKeys) all_on.emplace(key, true);
  EXPECT_EQ(delivered(parse(ConfSerialized{true, all_on, {{"fatal", true}}}).conf), std::set<std::string>{"Integrity"});
  EXPECT_TRUE(delivered(parse(ConfSerialized{false, {}, {{"low", true}, {"fatal", true}}}).conf).empty());
}

}  // namespace
}  // namespace norv::audit::toml_config
