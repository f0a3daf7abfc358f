/*
 * Reports are made in one sequence: errstart decides whether the level is wanted, errcode, errmsg
 * and errdetail fill the report, and errfinish completes it. The raising functions do this through
 * emit and abort if control comes back.
 */
#include "elog/raise.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host/elog.h"

namespace hostsim {
namespace {

constexpr int out_of_memory = MAKE_SQLSTATE('5', '3', '2', '0', '0');
// vsnprintf cuts longer text to 2047 bytes plus the terminator.
constexpr std::size_t text_capacity = 2048;

void emit(int level, int sqlstate, const char* message, const char* detail) {
  if (!errstart(level, nullptr)) return;
  // A zero code is not set, which leaves the level's default.
  if (sqlstate != 0) errcode(sqlstate);
  // Passed through "%s" because the text is already formatted and may contain percent signs.
  errmsg("%s", message);
  if (detail != nullptr) errdetail("%s", detail);
  errfinish(__FILE_NAME__, __LINE__, nullptr);
}

}  // namespace

void raise_error(int sqlstate, const char* format, ...) {
  char text[text_capacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  emit(ERROR, sqlstate, text, nullptr);
  std::abort();  // errfinish does not return at ERROR
}

void raise_out_of_memory(std::size_t size, const char* context_name) {
  char detail[text_capacity];
  std::snprintf(detail, sizeof detail, "Failed on request of size %zu in memory context \"%s\".", size,
                context_name != nullptr ? context_name : "");
  emit(ERROR, out_of_memory, "out of memory", detail);
  std::abort();
}

void raise_panic(const char* format, ...) {
  char text[text_capacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  emit(PANIC, ERRCODE_INTERNAL_ERROR, text, nullptr);
  std::abort();
}

void report(int level, const char* format, ...) {
  // A declined level returns before any formatting is done.
  if (!errstart(level, nullptr)) return;
  char text[text_capacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  errmsg("%s", text);
  errfinish(__FILE_NAME__, __LINE__, nullptr);
}

}  // namespace hostsim
