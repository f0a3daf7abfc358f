// A host report being filled, and the process's pending error.
#pragma once

#include <string>

namespace hostsim {

struct Report {
  int level = 0;
  int sqlstate = 0;  // packed; 0 until errcode, then the level's default
  std::string message;
  std::string detail;
  std::string hint;
  bool has_detail = false;
  bool has_hint = false;
  std::string file;
  int line = 0;
  bool to_server = false;
  bool to_client = false;
};

// The five characters of a packed SQLSTATE.
std::string unpack_sqlstate(int sqlstate);

// Writes the report where it is wanted: the server log, standard error, the session's client.
void emit_report(const Report& report);

// The ERROR that long-jumped to the current handler and has not been handled yet, or null.
const Report* pending_error();
// The handler's part: emits the pending error (if any) and forgets every started report.
void emit_and_flush_pending_error();
// Forgets every started report, the pending error included, without emitting it.
void flush_error_state();

// Tests observe every emitted report; null removes the observer.
using ReportObserver = void (*)(const Report& report);
void set_report_observer(ReportObserver observer);

}  // namespace hostsim
