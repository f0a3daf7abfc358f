#include "norv/core/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace norv::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// No UTF-8 sequence is longer than this, so one step never needs to see more of the input.
constexpr std::size_t kLongestSequence = 4;

// The end of the ASCII run starting at `at`, eight bytes at a time: statement texts are mostly
// ASCII, which needs no decoding.
std::size_t skip_ascii(std::string_view bytes, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    if ((word & kHighBits) != 0) break;
  }
  while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) < 0x80) ++at;
  return at;
}

}  // namespace

namespace detail {

// ICU counts in 32 bits; it is handed only the few bytes a sequence at `at` can span, so that
// texts beyond 2 GiB are stepped through with offsets of full width.
Sequence sequence_at(std::string_view bytes, std::size_t at) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
  const auto length = static_cast<std::int32_t>(std::min(bytes.size() - at, kLongestSequence));
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, length, c);
  return {at + static_cast<std::size_t>(i), c >= 0};
}

}  // namespace detail

std::string Utf8Error::message() const {
  if (error_len_) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len_, valid_up_to_);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to_);
}

std::optional<Utf8Error> validate(std::string_view bytes) {
  for (std::size_t at = skip_ascii(bytes, 0); at < bytes.size(); at = skip_ascii(bytes, at)) {
    detail::Sequence s = detail::sequence_at(bytes, at);
    if (!s.valid) {
      auto lead = static_cast<std::uint8_t>(bytes[at]);
      // A valid prefix that runs into the end of the input could still be completed.
      bool incomplete = s.end == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
      if (incomplete) return Utf8Error(at, std::nullopt);
      return Utf8Error(at, s.end - at);
    }
    at = s.end;
  }
  return std::nullopt;
}

std::string to_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    detail::Sequence s = detail::sequence_at(bytes, at);
    if (s.valid) {
      text.append(bytes.substr(at, s.end - at));
    } else {
      text.append(kReplacement);
    }
    at = s.end;
  }
  return text;
}

}  // namespace norv::utf8
