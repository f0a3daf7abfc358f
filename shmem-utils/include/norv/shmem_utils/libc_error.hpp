#pragma once

#include <string>
#include <string_view>

#include "norv/core/error.hpp"

namespace norv::shmem {

// An error number returned by a C library call.
class LibcError final : public Error {
 public:
  explicit LibcError(int code) noexcept : code_(code) {}
  int code() const noexcept { return code_; }
  std::string message() const override;

 private:
  int code_;
};

// The text of error `code` with the platform's `description` of it.
std::string libc_error_text(int code, std::string_view description);

}  // namespace norv::shmem
