#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norv/core/error.hpp"

namespace norv::bindings::utf8 {

// Where a byte string stops being UTF-8: the offset of the first invalid byte and, unless
// the string merely ends inside a sequence, the length of the invalid sequence.
class Utf8Error final : public norv::Error {
 public:
  Utf8Error(std::size_t valid_up_to, std::optional<std::uint8_t> error_len)
      : valid_up_to_(valid_up_to), error_len_(error_len) {}

  std::size_t valid_up_to() const noexcept { return valid_up_to_; }
  std::optional<std::uint8_t> error_len() const noexcept { return error_len_; }

  std::string message() const override;

 private:
  std::size_t valid_up_to_;
  std::optional<std::uint8_t> error_len_;
};

// The first place where bytes are not UTF-8, judged by maximal invalid subparts.
std::optional<Utf8Error> validate(std::string_view bytes) noexcept;

// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace norv::bindings::utf8
