// Writing the filter file. The document is only keys and booleans, so it is written here:
// toml++'s writer leaves some keys bare that TOML requires quoted (an apostrophe, a line
// break), and the file would no longer read back.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "norv/audit/filter/conf.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::toml_config {
namespace {

bool is_bare(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A basic string: quotes, backslashes and control characters escaped, the rest as it is.
void append_key(std::string& out, std::string_view key) {
  if (is_bare(key)) {
    out += key;
    return;
  }
  out += '"';
  for (char c : key) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_table(std::string& out, std::string_view name, const std::unordered_map<std::string, bool>& switches) {
  out += fmt::format("\n[{}]\n", name);
  std::vector<const std::pair<const std::string, bool>*> entries;
  for (const auto& entry : switches) entries.push_back(&entry);
  // Sorted, so that a rewrite of an unchanged filter gives the same file.
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : entries) {
    append_key(out, entry->first);
    out += entry->second ? " = true\n" : " = false\n";
  }
}

}  // namespace

std::string serialize(const ConfSerialized& serialized) {
  std::string out = serialized.use_importance ? "use_importance = true\n" : "use_importance = false\n";
  append_table(out, "events", serialized.events);
  append_table(out, "importance", serialized.importance);
  return out;
}

Result<std::string, TomlEncodeError> encode(const ConfSerialized& serialized) {
  for (const auto* table : {&serialized.events, &serialized.importance}) {
    for (const auto& entry : *table) {
      if (auto bad = utf8::validate(entry.first)) {
        return err(TomlEncodeError(
            fmt::format("key {:?} is not valid UTF-8: {}", utf8::to_lossy(entry.first), bad->message())));
      }
    }
  }
  return serialize(serialized);
}

}  // namespace norv::audit::toml_config
