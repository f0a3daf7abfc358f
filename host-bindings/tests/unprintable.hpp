// An argument whose rendering fails, as a formatting error of an argument does.
#pragma once

#include <fmt/format.h>

namespace norv::bindings::testing {
struct Unprintable {};
}  // namespace norv::bindings::testing

template <>
struct fmt::formatter<norv::bindings::testing::Unprintable> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const norv::bindings::testing::Unprintable&, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    throw fmt::format_error("cannot render");
  }
};
