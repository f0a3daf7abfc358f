#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the hooks turn the host's C strings into event texts. Invalid UTF-8 is never repaired
// here: a text either is what the host passed (a query text cut by the redaction at most), or
// is replaced as a whole.
namespace norv::audit::hooks {

// NULL or not UTF-8: "N/A".
std::string placeholder_text(const char* text);
// A query text: the placeholder rule, then the password redaction every hook's query text gets.
// The host passes the whole source of a multi-statement query, so a DML or function text may
// carry another statement's password.
std::string query_text(const char* text);
// NULL or not UTF-8: absent.
std::optional<std::string> optional_text(const char* text);
// NULL or not UTF-8: the prefix and the object id in decimal ("role_id_42").
std::string fallback_text(const char* text, std::string_view prefix, std::uint32_t object_id);

}  // namespace norv::audit::hooks
