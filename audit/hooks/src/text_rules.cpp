#include "text_rules.hpp"

#include <fmt/format.h>

#include "norv/audit/capture/password_redaction.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::hooks {

std::optional<std::string> optional_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view bytes(text);
  // A true result here means that invalid bytes were found, not that the text passed.
  if (utf8::validate(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string placeholder_text(const char* text) { return optional_text(text).value_or("N/A"); }

std::string query_text(const char* text) { return redaction::redact_password(placeholder_text(text)); }

std::string fallback_text(const char* text, std::string_view prefix, std::uint32_t object_id) {
  if (auto copy = optional_text(text)) return std::move(*copy);
  return fmt::format("{}{}", prefix, object_id);
}

}  // namespace norv::audit::hooks
