// For unit tests that call host functions inside the test process (they link hostsim_lib).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hostsim::testing {

// A report as the host saw it: emitted, or raised as an ERROR and caught.
struct ReportRecord {
  int level = 0;
  std::string sqlstate;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::string file;
  int line = 0;
};

// Once per test process: TopMemoryContext current, every setting at its built-in value, no
// data directory, and every emitted report recorded for take_reports(). An ERROR outside
// catch_error has no handler and ends the process, as in a server process without one.
void init_process();

// Every report emitted since the last call, oldest first.
std::vector<ReportRecord> take_reports();

// Runs body(arg) under a handler of host ERRORs. The ERROR it raised, if any, is handled
// (not emitted) and CurrentMemoryContext is put back as it was before the call. The body's
// frames are left by a long jump: keep no object with a destructor that matters in them.
std::optional<ReportRecord> catch_error(void (*body)(void*), void* arg);

template <class F>
std::optional<ReportRecord> catch_error(F&& body) {
  auto call = [&body] { body(); };
  return catch_error([](void* c) { (*static_cast<decltype(call)*>(c))(); }, &call);
}

}  // namespace hostsim::testing
