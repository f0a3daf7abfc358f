#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace norv::fuzz {

// A difference between the code and its model aborts, so that libFuzzer keeps the input.
inline void expect(bool holds, const char* what, std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "model mismatch at %s:%u: %s\n", where.file_name(), static_cast<unsigned>(where.line()), what);
  std::abort();
}

}  // namespace norv::fuzz
