#include "norv/audit/capture/query_text.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstring>

#include "host/config.h"
#include "norv/core/failure.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::process_utility {
namespace {

constexpr std::string_view kWord = "password";
constexpr std::string_view kMarker = " <REDACTED>";

// The byte length of the first max_chars characters of valid UTF-8.
std::size_t prefix_bytes(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && chars++ == max_chars) return i;
  }
  return text.size();
}

// Root-locale full lowercase mapping, context-sensitive (a final capital sigma becomes ς).
std::string to_lower(std::string_view text) {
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

std::string redact(std::string text) {
  const std::size_t found = text.find(kWord);
  if (found == std::string::npos) return text;
  text.resize(found + kWord.size());
  text += kMarker;
  return text;
}

std::size_t host_query_size() { return static_cast<std::size_t>(std::max(pgstat_track_activity_query_size, 0)); }

std::string_view c_text(const char* source) { return source == nullptr ? std::string_view() : std::string_view(source); }

}  // namespace

std::string owned_query_string(std::string_view source, std::size_t max_chars) {
  std::string text = utf8::to_lossy(source);
  text.resize(prefix_bytes(text, max_chars));
  return to_lower(text);
}

std::string owned_query_string(const char* source) { return owned_query_string(c_text(source), host_query_size()); }

std::string owned_query_string_with_password_redacted(std::string_view source, std::size_t max_chars) {
  return redact(owned_query_string(source, max_chars));
}

std::string owned_query_string_with_password_redacted(const char* source) {
  return redact(owned_query_string(source));
}

std::string recorded_text(const char* source) { return owned_query_string_with_password_redacted(source); }

}  // namespace norv::audit::process_utility
