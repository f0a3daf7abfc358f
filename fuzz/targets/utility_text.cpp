// The statement texts of utility events: the first N characters of the source (an invalid
// sequence counting as the one replacement character it becomes), invalid UTF-8 replaced,
// lowercased with the full Unicode mapping; the redacted form ends right after the first
// "password" with " <REDACTED>", or at the first Unicode-escape literal with "password
// <REDACTED>", so nothing that followed either reaches the trail. Any other hook's query text
// keeps its bytes and case and gets the same redaction, the word matched in any ASCII case.
#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "host/config.h"
#include "norv/audit/capture/password_redaction.hpp"
#include "norv/audit/capture/query_text.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"

using norv::fuzz::expect;
namespace utility = norv::audit::process_utility;
namespace utf8_model = norv::fuzz::utf8_model;

namespace {

std::string first_characters(std::string_view source, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t chars = 0; chars < count && end < source.size(); ++chars) {
    end += utf8_model::sequence_at(source, end).length;
  }
  return std::string(source.substr(0, end));
}

// ICU's string class, apart from the case map the code uses, with the root locale.
std::string lowercased(const std::string& text) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return lowered;
}

// What a redacted form of `text` must be; `folded` is the text with its letters in one case,
// where the word and the escapes are looked for.
std::string redacted_model(const std::string& text, const std::string& folded) {
  const std::size_t word = folded.find("password");
  const std::size_t escape = std::min(folded.find("u&'"), folded.find("u&\""));
  if (word == std::string::npos && escape == std::string::npos) return text;
  if (word < escape) return text.substr(0, word + 8) + " <REDACTED>";
  return text.substr(0, escape) + "password <REDACTED>";
}

std::string ascii_folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto max_chars = input.ConsumeIntegralInRange<std::size_t>(0, 300);
  const std::string source = input.ConsumeRemainingBytesAsString();

  const std::string expected = lowercased(utf8_model::to_lossy(first_characters(source, max_chars)));
  const std::string text = utility::owned_query_string(source, max_chars);
  expect(text == expected, "cut, made UTF-8 and lowercased");

  const std::string redacted = utility::owned_query_string_with_password_redacted(source, max_chars);
  expect(redacted == redacted_model(text, text), "everything from the first password or escape on is gone");

  // The other hooks' form: the host's bytes, their case kept.
  expect(norv::audit::redaction::redact_password(source) == redacted_model(source, ascii_folded(source)),
         "the same redaction, case kept");

  // The hook's own form takes the host's setting and a C string, which ends at its first NUL.
  pgstat_track_activity_query_size = static_cast<int>(max_chars);
  const std::string c_source = source.substr(0, source.find('\0'));
  expect(utility::recorded_text(c_source.c_str()) ==
             utility::owned_query_string_with_password_redacted(c_source, max_chars),
         "the recorded text is redacted with the host's setting");
  return 0;
}
