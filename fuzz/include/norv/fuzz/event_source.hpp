/*
 * Builds an event from fuzzer bytes and walks its texts. event_from draws the kind, then the
 * variant inside it, then that variant's fields in kFields order, and last the user name and the
 * time, so the same input gives the same event. for_each_text follows the same kFields list, so a
 * text missing from it is neither filled nor visited.
 */
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "norv/audit/events/model.hpp"

// Events of every kind and variant, with texts of any bytes, from the fuzzer's input.
namespace norv::fuzz {

namespace event_source_detail {

// Alternative `index` (taken modulo the count) of the variant, made by `make`.
template <class Variant, class Make, std::size_t... I>
void emplace_nth(Variant& out, std::size_t index, Make&& make, std::index_sequence<I...>) {
  // With three alternatives, 7 becomes 1; the fold then emplaces alternative 1 and stops at it.
  index %= sizeof...(I);
  (void)((index == I ? (make(out.template emplace<I>()), true) : false) || ...);
}

template <class Variant, class Make>
void emplace_nth(Variant& out, std::size_t index, Make&& make) {
  emplace_nth(out, index, std::forward<Make>(make), std::make_index_sequence<std::variant_size_v<Variant>>{});
}

inline void fill(FuzzedDataProvider& input, audit::events::Text& text) { text = input.ConsumeRandomLengthString(80); }

inline void fill(FuzzedDataProvider& input, audit::events::OptionalText& text) {
  // A present text may still be empty, which differs from an absent one.
  if (input.ConsumeBool()) {
    text = input.ConsumeRandomLengthString(80);
  } else {
    text.reset();
  }
}

}  // namespace event_source_detail

inline audit::events::Event event_from(FuzzedDataProvider& input) {
  using namespace event_source_detail;
  audit::events::Event event;
  emplace_nth(event.event_kind, input.ConsumeIntegral<std::uint8_t>(), [&](auto& payload) {
    emplace_nth(payload, input.ConsumeIntegral<std::uint8_t>(), [&](auto& variant) {
      // Each field goes to the fill overload for its type, Text or OptionalText.
      std::apply([&](const auto&... field) { (fill(input, variant.*(field.member)), ...); },
                 std::remove_reference_t<decltype(variant)>::kFields);
    });
  });
  fill(input, event.user_name);
  // The seconds take any 64-bit value, negative ones included, while the nanoseconds stay below
  // one second.
  event.timestamp.tv_sec = input.ConsumeIntegral<std::int64_t>();
  event.timestamp.tv_nsec = input.ConsumeIntegralInRange<std::uint32_t>(0, 999'999'999);
  return event;
}

// Every text of the event, the user name last.
template <class Visit>
void for_each_text(const audit::events::Event& event, Visit&& visit) {
  std::visit(
      [&](const auto& payload) {
        std::visit(
            [&](const auto& variant) {
              std::apply([&](const auto&... field) { (visit(variant.*(field.member)), ...); },
                         std::remove_cvref_t<decltype(variant)>::kFields);
            },
            payload);
      },
      event.event_kind);
  visit(event.user_name);
}

}  // namespace norv::fuzz
