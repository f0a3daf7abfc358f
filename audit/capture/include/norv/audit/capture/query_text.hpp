#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The statement text that utility events record.
namespace norv::audit::process_utility {

// The source text (NULL: empty) with invalid UTF-8 replaced, cut to its first N characters
// (N = the host's track_activity_query_size at this call), then lowercased with the full
// Unicode mapping. Cutting first bounds the work by the host's own setting.
std::string owned_query_string(const char* source);
std::string owned_query_string(std::string_view source, std::size_t max_chars);

// The same, then redacted (redaction::redact_password): cut after its first "password", or at
// its first Unicode-escape literal, with " <REDACTED>".
std::string owned_query_string_with_password_redacted(const char* source);
std::string owned_query_string_with_password_redacted(std::string_view source, std::size_t max_chars);

// The text any event of the utility hook records. The source may hold several statements and
// each event records all of it, so a password given to one statement would otherwise reach
// the trail through the event of another: every recorded text is redacted.
std::string recorded_text(const char* source);

}  // namespace norv::audit::process_utility
