#include "norv/shmem_utils/libc_error.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include <fmt/format.h>

namespace norv::shmem {

namespace {
bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}
}  // namespace

std::string libc_error_text(int code, std::string_view description) {
  if (!is_valid_utf8(description)) return fmt::format("error #{}", code);
  return fmt::format("{} (#{})", description, code);
}

std::string LibcError::message() const { return libc_error_text(code_, errno_description(code_)); }

}  // namespace norv::shmem
