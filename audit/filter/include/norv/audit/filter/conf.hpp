#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "norv/audit/events/model.hpp"
#include "norv/audit/filter/toml_error.hpp"
#include "norv/core/result.hpp"

// The audit filter in its two forms: the record of the filter file, and the compact copy
// that lives in shared memory and answers the worker's decisions.
namespace norv::audit::toml_config {

// The filter file's record. Both tables keep every key of the file, known or not, so that a
// rewrite loses none of them.
struct ConfSerialized {
  bool use_importance = false;
  std::unordered_map<std::string, bool> events;
  std::unordered_map<std::string, bool> importance;
  bool operator==(const ConfSerialized&) const = default;
};

// The compact filter: plain bytes, copied whole into and out of shared memory.
class Conf {
 public:
  // One switch per category key, in the order of events::kCategoryKeys.
  struct Events {
    std::array<bool, events::kCategoryKeys.size()> flags{};
    bool operator==(const Events&) const = default;
  };
  // One switch per level, in the order of events::kImportanceNames.
  struct Importance {
    std::array<bool, events::kImportanceNames.size()> flags{};
    bool operator==(const Importance&) const = default;
  };

  Conf(Events events) noexcept : shape_(events) {}
  Conf(Importance importance) noexcept : shape_(importance) {}

  const Events* events() const noexcept { return std::get_if<Events>(&shape_); }
  const Importance* importance() const noexcept { return std::get_if<Importance>(&shape_); }

  // Whether an event of this kind is delivered; only the kind matters.
  bool wants(const events::EventKind& kind) const noexcept {
    const events::KindInfo& info = events::kind_info(kind);
    if (const Events* e = events()) return e->flags[info.category];
    return std::get<Importance>(shape_).flags[static_cast<std::size_t>(info.importance)];
  }

  bool operator==(const Conf&) const = default;

 private:
  std::variant<Events, Importance> shape_;
};

static_assert(std::is_trivially_copyable_v<Conf>);

struct ParsedConf {
  Conf conf;
  // Keys of the active mode's table that are not that mode's names, in the table's order.
  std::vector<std::string> unknown_keys;
};

// The active mode's switches; an absent switch is off. The inactive table is not consulted.
ParsedConf parse(ConfSerialized serialized);

// Reads the filter file's text.
Result<ConfSerialized, TomlError> deserialize(std::string_view text);

// Why a record cannot be written as TOML.
class TomlEncodeError final : public norv::Error {
 public:
  explicit TomlEncodeError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// The record as a whole TOML document: use_importance, then the table events, then the table
// importance, each table a section of its own. Keys must be UTF-8 (encode checks it).
std::string serialize(const ConfSerialized& serialized);
Result<std::string, TomlEncodeError> encode(const ConfSerialized& serialized);

}  // namespace norv::audit::toml_config
