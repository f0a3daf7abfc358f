#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "norv/alloc_collections/alloc_vec.hpp"
#include "norv/alloc_collections/system.hpp"

// Message text that the host's printf-style report functions print literally.
namespace norv::bindings::format {

using Bytes = alloc::AllocVec<std::uint8_t, alloc::System>;

// A NUL-terminated text on the C heap with no NUL before its terminator; the buffer goes
// back to the C heap when the holder is dropped.
class FormattedForC {
 public:
  explicit FormattedForC(Bytes bytes) noexcept : bytes_(std::move(bytes)) {}

  const char* c_str() const noexcept { return reinterpret_cast<const char*>(bytes_.data()); }
  // Including the terminator.
  std::uint64_t length() const noexcept { return bytes_.size(); }
  std::uint64_t capacity() const noexcept { return bytes_.capacity(); }

 private:
  Bytes bytes_;
};

// The sink a message is rendered into: '%' and '\' are doubled so that a format prints them.
class VecFormatter {
 public:
  explicit VecFormatter(Bytes bytes) noexcept : bytes_(std::move(bytes)) {}

  // Each reports false when the buffer cannot grow.
  bool write_str(std::string_view text);
  bool write_char(char32_t c) { return try_push_char(c).has_value(); }
  Result<void, alloc::raw_vec::Error> try_push_char(char32_t c);

  // NUL bytes become 0x14, then the terminator is appended.
  Result<FormattedForC, alloc::raw_vec::Error> finish_for_c() &&;

  std::uint64_t length() const noexcept { return bytes_.size(); }
  std::uint64_t capacity() const noexcept { return bytes_.capacity(); }

 private:
  Result<void, alloc::raw_vec::Error> push_byte(std::uint8_t byte);
  Result<void, alloc::raw_vec::Error> push_escaped_byte(std::uint8_t byte);

  Bytes bytes_;
};

// The rendered text made C-safe, or nothing when memory ran out.
std::optional<FormattedForC> text_for_c(std::string_view text);

// Renders the message, then makes it C-safe; nothing when rendering or memory fails.
template <class... Args>
std::optional<FormattedForC> format_for_c(fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer rendered;
  try {
    fmt::format_to(std::back_inserter(rendered), format, std::forward<Args>(args)...);
  } catch (const fmt::format_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return text_for_c(std::string_view(rendered.data(), rendered.size()));
}

}  // namespace norv::bindings::format
