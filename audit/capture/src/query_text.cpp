#include "norv/audit/capture/query_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "host/config.h"
#include "norv/audit/capture/password_redaction.hpp"
#include "norv/core/failure.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::process_utility {
namespace {

// The bytes of the source that give its first max_chars characters, an invalid sequence
// counting as the one replacement character it becomes. Cutting the source itself bounds the
// work by the host's setting, however long the source is.
std::string_view first_characters(std::string_view source, std::size_t max_chars) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(source.size(), INT32_MAX));
  std::int32_t end = 0;
  for (std::size_t chars = 0; chars < max_chars && end < length; ++chars) {
    UChar32 c;
    U8_NEXT(bytes, end, length, c);
  }
  return source.substr(0, static_cast<std::size_t>(end));
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Root-locale full lowercase mapping, context-sensitive (a final capital sigma becomes ς).
std::string unicode_lower(std::string_view text) {
  static UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    check(U_SUCCESS(status), "Cannot open the Unicode case mapping");
    return opened;
  }();
  // Lowercasing rarely lengthens a text; when it does, ICU tells the length it needs.
  std::string lowered(text.size() + text.size() / 2 + 16, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map, lowered.data(), static_cast<int32_t>(lowered.size()), text.data(),
                                                static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.resize(static_cast<std::size_t>(length));
      continue;
    }
    check(U_SUCCESS(status), "Cannot lowercase the query text");
    lowered.resize(static_cast<std::size_t>(length));
    return lowered;
  }
}

std::size_t host_query_size() { return static_cast<std::size_t>(std::max(pgstat_track_activity_query_size, 0)); }

std::string_view c_text(const char* source) { return source == nullptr ? std::string_view() : std::string_view(source); }

}  // namespace

std::string owned_query_string(std::string_view source, std::size_t max_chars) {
  // Most statements are ASCII: their first N characters are their first N bytes, and the
  // full lowercase mapping of ASCII is A-Z to a-z.
  const std::string_view head = source.substr(0, std::min(source.size(), max_chars));
  if (is_ascii(head)) {
    std::string text(head);
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  return unicode_lower(utf8::to_lossy(first_characters(source, max_chars)));
}

std::string owned_query_string(const char* source) { return owned_query_string(c_text(source), host_query_size()); }

std::string owned_query_string_with_password_redacted(std::string_view source, std::size_t max_chars) {
  return redaction::redact_password(owned_query_string(source, max_chars));
}

std::string owned_query_string_with_password_redacted(const char* source) {
  return redaction::redact_password(owned_query_string(source));
}

std::string recorded_text(const char* source) { return owned_query_string_with_password_redacted(source); }

}  // namespace norv::audit::process_utility
