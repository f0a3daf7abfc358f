// Reading the filter file: toml++ parses the text; the record's own rules (required fields,
// booleans, tables) and their messages are checked here, entry by entry in document order.
#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "norv/audit/filter/conf.hpp"

namespace norv::audit::toml_config {
namespace {

using Switches = std::unordered_map<std::string, bool>;

TomlPosition position_in(std::string_view text, const toml::source_position& at) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < at.line && start != std::string_view::npos; ++line) {
    start = text.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  std::string_view line_text = start == std::string_view::npos ? std::string_view{} : text.substr(start);
  line_text = line_text.substr(0, line_text.find('\n'));
  // The split is at '\n' only, so a CRLF file would leave its '\r' in the report.
  if (line_text.ends_with('\r')) line_text.remove_suffix(1);
  return TomlPosition{at.line, at.column, std::string(line_text)};
}

// fmt prints 1.0 as "1", which would read like an integer; ".0" is added unless a point, an
// exponent or the letters of inf or nan show already.
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".einfa") == std::string::npos) text += ".0";
  return text;
}

std::string printed(const toml::node& node) {
  std::ostringstream out;
  node.visit([&out](const auto& value) { out << value; });
  return out.str();
}

// What was found, in the words of the record-level messages.
std::string found(const toml::node& node) {
  // The type is settled before a value is dereferenced, so the optionals below are not empty.
  switch (node.type()) {
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", *node.value<bool>());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", *node.value<std::int64_t>());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(*node.value<double>()));
    case toml::node_type::string:
      return fmt::format("string {:?}", *node.value<std::string_view>());
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    default:
      return fmt::format("datetime `{}`", printed(node));
  }
}

// Holds the text beside the parsed nodes so that a type error can quote its line. The view is not
// a copy: the text must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  TomlError invalid_type(const toml::node& node, std::string_view expected) const {
    return TomlError(fmt::format("invalid type: {}, expected {}", found(node), expected),
                     position_in(text_, node.source().begin));
  }

  Result<bool, TomlError> boolean(const toml::node& node) const {
    // Takes a TOML boolean only: the integer 1 is an error here, not true.
    if (std::optional<bool> value = node.value_exact<bool>()) return *value;
    return err(invalid_type(node, "a boolean"));
  }

  Result<Switches, TomlError> switches(const toml::node& node) const {
    const toml::table* table = node.as_table();
    if (table == nullptr) return err(invalid_type(node, "a map"));
    Switches result;
    // Stops at the first bad entry, so no partly filled table is returned; names are not checked
    // here, since parse() sorts out the unknown ones.
    for (const auto& [key, value] : in_document_order(*table)) {
      Result<bool, TomlError> flag = boolean(*value);
      if (!flag) return err(std::move(flag).error());
      result.insert_or_assign(std::string(key->str()), *flag);
    }
    return result;
  }

  // toml++ keeps a table's entries sorted by key; the first failure must be the file's first.
  static std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const toml::source_position &pa = a.second->source().begin, &pb = b.second->source().begin;
      return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    return entries;
  }

 private:
  std::string_view text_;
};

// An absent field has no place in the text, so message() shows this sentence bare.
TomlError missing(std::string_view field) { return TomlError(fmt::format("missing field `{}`", field), std::nullopt); }

}  // namespace

// Syntax is judged first, then the types in file order, and absent fields last: a lone
// use_importance = 1 is reported as a wrong type, not as a missing events table. Other top-level
// keys are ignored.
Result<ConfSerialized, TomlError> deserialize(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return err(TomlError(std::string(e.description()), position_in(text, e.source().begin)));
  }

  const Reader reader(text);
  std::optional<bool> use_importance;
  std::optional<Switches> events, importance;
  for (const auto& [key, value] : Reader::in_document_order(document)) {
    if (key->str() == "use_importance") {
      Result<bool, TomlError> flag = reader.boolean(*value);
      if (!flag) return err(std::move(flag).error());
      use_importance = *flag;
    } else if (key->str() == "events" || key->str() == "importance") {
      // Both tables are checked whatever use_importance says, since the record keeps both.
      Result<Switches, TomlError> table = reader.switches(*value);
      if (!table) return err(std::move(table).error());
      (key->str() == "events" ? events : importance) = std::move(*table);
    }
  }
  if (!use_importance) return err(missing("use_importance"));
  if (!events) return err(missing("events"));
  if (!importance) return err(missing("importance"));
  return ConfSerialized{*use_importance, std::move(*events), std::move(*importance)};
}

}  // namespace norv::audit::toml_config
