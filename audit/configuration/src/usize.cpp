/*
 * Parses an unsigned decimal number strictly, giving no value for malformed or overflowing text.
 */
#include <charconv>

#include "norv/audit/configuration/parameters.hpp"

namespace norv::audit::configuration {

std::optional<std::uint64_t> parse_usize(std::string_view text) {
  // Only one sign is removed: "+5" gives 5, while "++5" keeps a plus and is rejected below.
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars alone would accept a leading minus sign.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one too many.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace norv::audit::configuration
