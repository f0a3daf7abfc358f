#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 as the Unicode standard's table of well-formed byte sequences gives it, decoded byte by
// byte without any library, to check the project's ICU-based validation against.
namespace norv::fuzz::utf8_model {

// The sequence at `at`: its length when well formed, else the length of its maximal subpart
// (at least one byte).
struct Sequence {
  std::size_t length;
  bool valid;
};

inline Sequence sequence_at(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  if (lead < 0x80) return {1, true};
  std::size_t trailing = 0;
  std::uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < trailing; ++k, ++length) {
    if (at + length >= bytes.size()) return {length, false};
    const auto byte = static_cast<std::uint8_t>(bytes[at + length]);
    const std::uint8_t low = k == 0 ? second_low : 0x80;
    const std::uint8_t high = k == 0 ? second_high : 0xBF;
    if (byte < low || byte > high) return {length, false};
  }
  return {length, true};
}

struct Error {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;  // absent: the input ends inside a sequence

  friend bool operator==(const Error&, const Error&) = default;
};

inline std::optional<Error> validate(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence s = sequence_at(bytes, at);
    if (!s.valid) {
      const auto lead = static_cast<std::uint8_t>(bytes[at]);
      const bool cut_short = at + s.length == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
      return Error{at, cut_short ? std::nullopt : std::optional<std::size_t>(s.length)};
    }
    at += s.length;
  }
  return std::nullopt;
}

inline std::string to_lossy(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence s = sequence_at(bytes, at);
    text.append(s.valid ? bytes.substr(at, s.length) : std::string_view("\xEF\xBF\xBD"));
    at += s.length;
  }
  return text;
}

}  // namespace norv::fuzz::utf8_model
