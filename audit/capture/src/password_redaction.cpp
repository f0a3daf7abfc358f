#include "norv/audit/capture/password_redaction.hpp"

#include <algorithm>
#include <string_view>

namespace norv::audit::redaction {
namespace {

constexpr std::string_view kWord = "password";
constexpr std::string_view kMarker = " <REDACTED>";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold: the host's keywords and its identifier folding are ASCII too, and
// in UTF-8 an ASCII byte is never part of a longer character.
std::size_t find_word(std::string_view text) {
  const auto found = std::search(text.begin(), text.end(), kWord.begin(), kWord.end(),
                                 [](char a, char b) { return ascii_lower(a) == b; });
  return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// "U&" right before a quote opens an escaped identifier or string. A "u&" that merely follows
// an identifier's letters is found too: redacting more than needed is the safe side.
std::size_t find_unicode_escape(std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    if (at == 0 || at + 1 == text.size() || ascii_lower(text[at - 1]) != 'u') continue;
    if (text[at + 1] == '"' || text[at + 1] == '\'') return at - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string redact_password(std::string text) {
  const std::size_t word = find_word(text);
  const std::size_t escape = find_unicode_escape(text);
  if (word == std::string::npos && escape == std::string::npos) return text;
  if (word < escape) {
    text.resize(word + kWord.size());
  } else {
    text.resize(escape);
    text += kWord;
  }
  text += kMarker;
  return text;
}

}  // namespace norv::audit::redaction
