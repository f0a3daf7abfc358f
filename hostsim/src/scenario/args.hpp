// Arguments of scenario lines and session commands: blank-separated words, quoted texts with
// escapes, and the bare word NULL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/message_error.hpp"
#include "norv/core/result.hpp"

namespace hostsim {

// One argument: NULL, or a text that was written bare or quoted.
struct Value {
  bool is_null = false;
  bool quoted = false;
  std::string text;

  // The text as the host passes texts: NULL for a NULL argument.
  const char* c_str() const { return is_null ? nullptr : text.c_str(); }
  // A bare word equal to the given one (a quoted text never matches a keyword).
  bool is_word(std::string_view word) const { return !is_null && !quoted && text == word; }
  std::optional<std::int64_t> as_int() const;
  // An object id: 0 to 4294967295.
  std::optional<std::uint32_t> as_oid() const;
};

using Args = std::vector<Value>;

using ArgsError = MessageError;

// Splits a line into arguments. Quoted texts take \\ \' \n \t and \xNN (any byte).
norv::Result<Args, ArgsError> parse_args(std::string_view line);

}  // namespace hostsim
