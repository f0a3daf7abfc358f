#include "norv/core/utf8.hpp"

#include <unicode/utf8.h>

#include <fmt/format.h>

namespace norv::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ICU steps over an ill-formed sequence by its maximal valid prefix, the same unit in which
// errors are measured and replaced here.
struct Step {
  std::size_t next;
  bool valid;
};

Step step(std::string_view bytes, std::size_t at) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto length = static_cast<std::int32_t>(bytes.size());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT(s, i, length, c);
  return {static_cast<std::size_t>(i), c >= 0};
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len_) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len_, valid_up_to_);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to_);
}

std::optional<Utf8Error> validate(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    Step s = step(bytes, at);
    if (!s.valid) {
      auto lead = static_cast<std::uint8_t>(bytes[at]);
      // A valid prefix that runs into the end of the input could still be completed.
      bool incomplete = s.next == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
      if (incomplete) return Utf8Error(at, std::nullopt);
      return Utf8Error(at, s.next - at);
    }
    at = s.next;
  }
  return std::nullopt;
}

std::string to_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    Step s = step(bytes, at);
    if (s.valid) {
      text.append(bytes.substr(at, s.next - at));
    } else {
      text.append(kReplacement);
    }
    at = s.next;
  }
  return text;
}

}  // namespace norv::utf8
