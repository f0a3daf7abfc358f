#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norv::fuzz {

// An optional "+", then one or more ASCII digits and nothing else, fitting in 64 bits.
inline std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace norv::fuzz
