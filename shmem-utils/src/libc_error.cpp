/*
 * Formats C library error numbers for messages and logs.
 */
#include "norv/shmem_utils/libc_error.hpp"

#include <fmt/format.h>

#include "norv/core/utf8.hpp"

namespace norv::shmem {

std::string libc_error_text(int code, std::string_view description) {
  // A description that fails UTF-8 validation is dropped, leaving for example "error #12".
  if (utf8::validate(description)) return fmt::format("error #{}", code);
  return fmt::format("{} (#{})", description, code);
}

std::string LibcError::message() const { return libc_error_text(code_, errno_description(code_)); }

}  // namespace norv::shmem
