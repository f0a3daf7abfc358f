#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

// The backtrace document written into a backtrace file.
namespace norv::panic {

struct BacktraceSymbol {
  std::optional<std::string> name;  // raw bytes as the symbol table stores them
  std::optional<std::uint64_t> addr;
  std::optional<std::string> filename;
  std::optional<std::uint32_t> lineno;
  std::optional<std::uint32_t> colno;
};

struct BacktraceFrame {
  std::uint64_t ip = 0;
  std::uint64_t symbol_address = 0;
  std::optional<std::uint64_t> module_base_address;
  std::optional<std::vector<BacktraceSymbol>> symbols;
};

struct BacktraceOrigin {
  std::string file;
  std::uint32_t line = 0;
};

struct NorvBacktrace {
  std::optional<BacktraceOrigin> origin;
  std::vector<BacktraceFrame> frames;  // innermost first
};

// Pretty JSON, two blanks per level, no line end after the last brace. Texts that are not
// UTF-8 cannot be written.
Result<std::string, IoError> render_json(const NorvBacktrace& document);

}  // namespace norv::panic
