/*
 * Checks UTF-8 and repairs it, with both entry points walking the bytes through step_at. That
 * helper classifies one sequence as well formed, invalid or cut off by the end of the input.
 * validate stops at the first bad sequence and reports its index, while to_lossy replaces it and
 * carries on.
 */
#include "norv/host_bindings/utf8.hpp"

#include <fmt/format.h>

namespace norv::bindings::utf8 {
namespace {

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at `at`, or the error it starts.
struct Step {
  std::size_t length = 0;               // > 0 when well formed
  std::optional<std::uint8_t> error;    // invalid sequence length; empty with length 0 = incomplete
};

Step step_at(std::string_view bytes, std::size_t at) noexcept {
  auto byte = [&](std::size_t i) -> std::optional<unsigned char> {
    if (at + i >= bytes.size()) return std::nullopt;
    return static_cast<unsigned char>(bytes[at + i]);
  };
  // Needs `at` to be inside the input; the callers' loop conditions ensure that.
  const unsigned char first = *byte(0);
  if (first < 0x80) return {1, {}};
  std::size_t width = 0;
  // 0xC0 and 0xC1 could start only overlong forms, and bytes above 0xF4 only code points past
  // U+10FFFF.
  if (first >= 0xC2 && first <= 0xDF) width = 2;
  else if (first >= 0xE0 && first <= 0xEF) width = 3;
  else if (first >= 0xF0 && first <= 0xF4) width = 4;
  else return {0, 1};

  auto second = byte(1);
  if (!second) return {};
  bool second_ok = false;
  // The narrower ranges shut out overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and
  // values above U+10FFFF after 0xF4.
  switch (first) {
    case 0xE0: second_ok = *second >= 0xA0 && *second <= 0xBF; break;
    case 0xED: second_ok = *second >= 0x80 && *second <= 0x9F; break;
    case 0xF0: second_ok = *second >= 0x90 && *second <= 0xBF; break;
    case 0xF4: second_ok = *second >= 0x80 && *second <= 0x8F; break;
    default: second_ok = is_continuation(*second);
  }
  if (!second_ok) return {0, 1};
  for (std::size_t i = 2; i < width; ++i) {
    auto next = byte(i);
    if (!next) return {};
    // For E2 82 41 the third byte fails at i = 2, so two bytes are invalid and 41 is read afresh
    // as a letter.
    if (!is_continuation(*next)) return {0, static_cast<std::uint8_t>(i)};
  }
  return {width, {}};
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len_) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len_, valid_up_to_);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to_);
}

std::optional<Utf8Error> validate(std::string_view bytes) noexcept {
  for (std::size_t at = 0; at < bytes.size();) {
    Step step = step_at(bytes, at);
    if (step.length == 0) return Utf8Error(at, step.error);
    at += step.length;
  }
  return std::nullopt;
}

std::string to_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    Step step = step_at(bytes, at);
    if (step.length > 0) {
      text.append(bytes.substr(at, step.length));
      at += step.length;
    } else {
      text.append("\xEF\xBF\xBD");
      // An incomplete sequence runs to the end of the input, so the whole tail becomes one
      // replacement character.
      at += step.error ? *step.error : bytes.size() - at;
    }
  }
  return text;
}

}  // namespace norv::bindings::utf8
