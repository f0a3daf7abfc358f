// The JSON document of an event, parsed back with nlohmann-json: its keys in their order, the
// time in whole milliseconds, the fixed service texts, the user, and as parameters the
// variant's texts (invalid UTF-8 replaced) under their names. Times before 1970 or beyond 64
// bits of milliseconds are internal failures, never a document.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "norv/audit/rest/output_message.hpp"
#include "norv/core/failure.hpp"
#include "norv/fuzz/event_source.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"

using norv::fuzz::expect;
using Json = nlohmann::ordered_json;
namespace events = norv::audit::events;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The parameter name of a payload field.
std::string param_name(std::string_view field) {
  if (field == "query_text_with_password_redacted") return "redacted_query_text";
  if (field == "shutdown_state" || field == "db_state") return "query_text";
  if (field == "old_name" || field == "table_name") return "name";
  return std::string(field);
}

std::string shown(const events::Text& text) { return norv::fuzz::utf8_model::to_lossy(text); }
std::string shown(const events::OptionalText& text) { return shown(text.value_or("")); }

// The fields in their order, with the exceptions of the document: integrity failures send
// nothing, connections add whether they succeeded, renames send a changed new name first.
Params expected_params(const events::Event& event) {
  Params params;
  std::visit(
      [&](const auto& payload) {
        std::visit(
            [&](const auto& variant) {
              using V = std::remove_cvref_t<decltype(variant)>;
              std::apply(
                  [&](const auto&... field) {
                    (params.emplace_back(param_name(field.name), shown(variant.*(field.member))), ...);
                  },
                  V::kFields);
              if constexpr (std::is_same_v<V, events::authentication::Connected>) params.emplace_back("success", "true");
              if constexpr (std::is_same_v<V, events::authentication::Refused>) params.emplace_back("success", "false");
              if constexpr (std::is_same_v<V, events::metadata::AlterDatabase> ||
                            std::is_same_v<V, events::metadata::AlterTable>) {
                std::swap(params[0], params[1]);
                if (variant.old_name == variant.new_name) params.erase(params.begin());
              }
              if constexpr (std::is_same_v<V, events::integrity::CatalogCheckFailure> ||
                            std::is_same_v<V, events::integrity::FileCheckFailure>) {
                params.clear();
              }
            },
            payload);
      },
      event.event_kind);
  return params;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  events::Event event = norv::fuzz::event_from(input);
  // Mostly times of this century, sometimes any.
  if (input.ConsumeBool()) event.timestamp.tv_sec = input.ConsumeIntegralInRange<std::int64_t>(0, 4'102'444'800);

  const std::int64_t seconds = event.timestamp.tv_sec;
  const std::uint64_t millis = event.timestamp.tv_nsec / 1'000'000;
  std::optional<std::string> failure;
  if (seconds < 0) {
    failure = "System time before unix epoch!?";
  } else if (static_cast<std::uint64_t>(seconds) > (UINT64_MAX - millis) / 1000) {
    failure = "Too far away into the future";
  }
  std::string document;
  try {
    document = norv::audit::output::to_json(event);
  } catch (const norv::InternalFailure& f) {
    expect(failure && f.text() == *failure, "an internal failure only for a time out of range");
    return 0;
  }
  expect(!failure, "a time out of range is refused");

  const Json json = Json::parse(document);
  expect(json.dump() == document, "compact");
  expect(keys_of(json) ==
             std::vector<std::string>{"tags", "Datetime", "serviceName", "serviceVersion", "name", "params", "userLogin"},
         "keys in order");
  expect(json["tags"] == Json::array(), "no tags");
  expect(json["Datetime"] == static_cast<std::uint64_t>(seconds) * 1000 + millis, "whole milliseconds");
  expect(json["serviceName"] == "NORV" && json["serviceVersion"] == "16.9", "service");
  expect(json["name"].is_string() && !json["name"].get<std::string>().empty(), "a REST name");
  expect(json["userLogin"] == norv::fuzz::utf8_model::to_lossy(event.user_name.value_or("")), "user");
  Params params;
  for (const Json& param : json["params"]) {
    expect(keys_of(param) == std::vector<std::string>{"Name", "value"}, "parameter keys");
    params.emplace_back(param["Name"], param["value"]);
  }
  expect(params == expected_params(event), "parameters");
  return 0;
}
