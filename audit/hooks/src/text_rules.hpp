#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the hooks turn the host's C strings into event texts. Invalid UTF-8 is never repaired
// here: a text either is what the host passed, or is replaced as a whole.
namespace norv::audit::hooks {

// NULL or not UTF-8: "N/A".
std::string placeholder_text(const char* text);
// NULL or not UTF-8: absent.
std::optional<std::string> optional_text(const char* text);
// NULL or not UTF-8: the prefix and the object id in decimal ("role_id_42").
std::string fallback_text(const char* text, std::string_view prefix, std::uint32_t object_id);

}  // namespace norv::audit::hooks
