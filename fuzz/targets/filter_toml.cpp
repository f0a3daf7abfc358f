// The filter file. Any text reads as a record or fails with a message; a record's active table
// gives the mode's switches (absent ones off) and, as unknown keys, exactly the rest; a record
// written back reads back the same, whatever its keys.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "norv/audit/filter/conf.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"

using norv::fuzz::expect;
namespace toml_config = norv::audit::toml_config;
namespace events = norv::audit::events;

namespace {

using Switches = std::unordered_map<std::string, bool>;

// `flags[i]` belongs to `names[i]`, so the two arrays must keep the same order. The expected
// unknown keys are worked out from the table alone, independently of the parser.
template <std::size_t N>
void expect_switches(const std::array<bool, N>& flags, const std::array<std::string_view, N>& names,
                     const Switches& table, const std::vector<std::string>& unknown) {
  std::set<std::string> expected_unknown;
  for (const auto& [key, value] : table) {
    if (std::find(names.begin(), names.end(), key) == names.end()) expected_unknown.insert(key);
  }
  for (std::size_t i = 0; i < N; ++i) {
    auto found = table.find(std::string(names[i]));
    // A missing key and a key set to false must both leave the flag off.
    expect(flags[i] == (found != table.end() && found->second), "a switch is the table's value, else off");
  }
  // Comparing as sets ignores the order, which would also hide a key reported twice; the size
  // comparison catches that.
  expect(std::set<std::string>(unknown.begin(), unknown.end()) == expected_unknown && unknown.size() == expected_unknown.size(),
         "unknown keys are the active table's other keys, each once");
}

// Checks the parsed view first, which depends on the active table alone, then the round trip,
// which covers both tables.
void check_record(const toml_config::ConfSerialized& record) {
  const toml_config::ParsedConf parsed = toml_config::parse(record);
  if (record.use_importance) {
    expect(parsed.conf.importance() != nullptr, "importance mode");
    expect_switches(parsed.conf.importance()->flags, events::kImportanceNames, record.importance, parsed.unknown_keys);
  } else {
    expect(parsed.conf.events() != nullptr, "events mode");
    expect_switches(parsed.conf.events()->flags, events::kCategoryKeys, record.events, parsed.unknown_keys);
  }

  bool keys_utf8 = true;
  // The inactive table counts too, because the whole record is written: one bad key in
  // `importance` stops the encoding even in events mode.
  for (const Switches* table : {&record.events, &record.importance}) {
    for (const auto& entry : *table) keys_utf8 = keys_utf8 && !norv::fuzz::utf8_model::validate(entry.first);
  }
  auto written = toml_config::encode(record);
  expect(written.has_value() == keys_utf8, "written exactly when every key is UTF-8");
  if (!written) return;
  auto reread = toml_config::deserialize(written.value());
  // Printed before the check so that the text and the parser's message are there to read when it
  // fails.
  if (!reread) std::fprintf(stderr, "%s\n%s\n", written.value().c_str(), reread.error().message().c_str());
  expect(reread.has_value() && reread.value() == record, "a written record reads back the same");
}

// Names of both modes can land in either table, so one mode's name may turn up as an unknown key
// in the other. The index bounds 17 and 4 must stay within the two name arrays.
Switches switches_from(FuzzedDataProvider& input) {
  Switches table;
  const auto count = input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < count; ++i) {
    std::string key;
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0:
        key = std::string(events::kCategoryKeys[input.ConsumeIntegralInRange<std::size_t>(0, 17)]);
        break;
      case 1:
        key = std::string(events::kImportanceNames[input.ConsumeIntegralInRange<std::size_t>(0, 4)]);
        break;
      default:
        // These bytes are arbitrary, which is how keys that are not UTF-8 arise.
        key = input.ConsumeRandomLengthString(24);
    }
    // A key drawn twice keeps its last value, so the table can end up with fewer entries than
    // `count`.
    table[key] = input.ConsumeBool();
  }
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Building a record directly reaches keys that random text would rarely spell as valid TOML; the
  // other branch tries the parser on raw text.
  if (input.ConsumeBool()) {
    toml_config::ConfSerialized record;
    record.use_importance = input.ConsumeBool();
    record.events = switches_from(input);
    record.importance = switches_from(input);
    check_record(record);
    return 0;
  }
  const std::string text = input.ConsumeRemainingBytesAsString();
  auto record = toml_config::deserialize(text);
  if (!record) {
    expect(!record.error().message().empty(), "a message for what is wrong");
    return 0;
  }
  // Text that was accepted must pass the same checks as a built record.
  check_record(record.value());
  return 0;
}
