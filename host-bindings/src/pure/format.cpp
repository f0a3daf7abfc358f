/*
 * Turns text into a NUL-terminated byte buffer fit to be passed as a printf-style format string.
 * text_for_c drives the whole path: it allocates a buffer, hands it to a VecFormatter, writes the
 * text with escapes and then finishes it, which moves the buffer into the result. Running out of
 * memory is reported as a value at each step.
 */
#include "norv/host_bindings/format.hpp"

#include <algorithm>

namespace norv::bindings::format {
namespace {

// The host's report functions cut the text at a NUL; this control character stands in.
constexpr std::uint8_t kNulStandIn = 0x14;
// Only a starting capacity; longer text makes the buffer grow.
constexpr std::uint64_t kFirstBufferSize = 100;

// The UTF-8 encoding of one code point; returns the number of bytes written.
int encode_utf8(char32_t c, std::uint8_t (&out)[4]) noexcept {
  if (c < 0x80) {
    out[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  // U+20AC lands here and becomes 0xE2, 0x82, 0xAC.
  if (c < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

Result<void, alloc::raw_vec::Error> VecFormatter::push_byte(std::uint8_t byte) {
  // Growing before the write lets a failed allocation come back as an error with the buffer's
  // contents unchanged.
  if (bytes_.size() == bytes_.capacity()) {
    if (auto grown = bytes_.try_reserve(1); !grown) return err(std::move(grown.error()));
  }
  bytes_.push_within_capacity(byte);
  return {};
}

Result<void, alloc::raw_vec::Error> VecFormatter::push_escaped_byte(std::uint8_t byte) {
  // The extra copy goes in first and the normal push follows, so "50%" is stored as "50%%".
  if (byte == '%' || byte == '\\') {
    if (auto pushed = push_byte(byte); !pushed) return pushed;
  }
  return push_byte(byte);
}

Result<void, alloc::raw_vec::Error> VecFormatter::try_push_char(char32_t c) {
  std::uint8_t encoded[4];
  const int count = encode_utf8(c, encoded);
  for (int i = 0; i < count; ++i) {
    if (auto pushed = push_escaped_byte(encoded[i]); !pushed) return pushed;
  }
  return {};
}

bool VecFormatter::write_str(std::string_view text) {
  // Covers the unescaped length only; doubled bytes may still make push_byte grow the buffer.
  // After a failure the bytes already written stay.
  if (!bytes_.try_reserve(text.size())) return false;
  // Only single-byte characters are escaped, so the text's bytes can go one by one; the
  // rendering machinery hands over bytes, not characters.
  for (char byte : text) {
    if (!push_escaped_byte(static_cast<std::uint8_t>(byte))) return false;
  }
  return true;
}

Result<FormattedForC, alloc::raw_vec::Error> VecFormatter::finish_for_c() && {
  // Must run before the terminator is pushed, or the terminator would be replaced too.
  std::replace(bytes_.data(), bytes_.data() + bytes_.size(), std::uint8_t{0}, kNulStandIn);
  if (auto pushed = push_byte(0); !pushed) return err(std::move(pushed.error()));
  return FormattedForC(std::move(bytes_));
}

std::optional<FormattedForC> text_for_c(std::string_view text) {
  auto buffer = Bytes::try_with_capacity_in(kFirstBufferSize, alloc::System{});
  if (!buffer) return std::nullopt;
  VecFormatter formatter(std::move(buffer).value());
  if (!formatter.write_str(text)) return std::nullopt;
  auto finished = std::move(formatter).finish_for_c();
  if (!finished) return std::nullopt;
  return std::move(finished).value();
}

}  // namespace norv::bindings::format
