#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "norv/core/error.hpp"

namespace norv::utf8 {

// Where a byte string stops being UTF-8: the length of its valid prefix and the length of the
// invalid sequence there, absent when the input ends inside a sequence that could be completed.
class Utf8Error final : public Error {
 public:
  Utf8Error(std::size_t valid_up_to, std::optional<std::size_t> error_len) noexcept
      : valid_up_to_(valid_up_to), error_len_(error_len) {}

  std::string message() const override;
  std::size_t valid_up_to() const noexcept { return valid_up_to_; }
  std::optional<std::size_t> error_len() const noexcept { return error_len_; }

 private:
  std::size_t valid_up_to_;
  std::optional<std::size_t> error_len_;
};

namespace detail {

// The sequence that starts at `at` (< size): where it ends, and whether it is a character. An
// ill-formed one spans its maximal valid prefix, or one byte, which is the unit in which errors
// are measured and replaced. The single step of validate() and to_lossy().
struct Sequence {
  std::size_t end;
  bool valid;
};
Sequence sequence_at(std::string_view bytes, std::size_t at);

}  // namespace detail

// The first place where bytes are not UTF-8, or nothing when all of them are.
std::optional<Utf8Error> validate(std::string_view bytes);

// The bytes with each invalid sequence (its maximal valid prefix, or one byte) replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace norv::utf8
