#include "testing/in_process.hpp"

#include "config/settings.hpp"
#include "elog/levels.hpp"
#include "elog/report.hpp"
#include "host/elog.h"
#include "host/memory.h"
#include "memory/memory.hpp"

namespace hostsim::testing {
namespace {

std::vector<ReportRecord>& recorded() {
  static std::vector<ReportRecord> reports;
  return reports;
}

ReportRecord record_of(const Report& report) {
  ReportRecord record;
  record.level = report.level;
  record.sqlstate = unpack_sqlstate(report.sqlstate);
  record.message = report.message;
  if (report.has_detail) record.detail = report.detail;
  if (report.has_hint) record.hint = report.hint;
  record.file = report.file;
  record.line = report.line;
  return record;
}

void record_report(const Report& report) { recorded().push_back(record_of(report)); }

}  // namespace

void init_process() {
  if (TopMemoryContext == nullptr) init_top_memory_context();
  CurrentMemoryContext = TopMemoryContext;
  reset_settings();
  set_report_observer(record_report);
}

std::vector<ReportRecord> take_reports() { return std::exchange(recorded(), {}); }

std::optional<ReportRecord> catch_error(void (*body)(void*), void* arg) {
  sigjmp_buf* outer_handler = PG_exception_stack;
  ErrorContextCallback* outer_context_stack = error_context_stack;
  MemoryContext outer_memory_context = CurrentMemoryContext;
  sigjmp_buf handler;
  if (sigsetjmp(handler, 0) != 0) {
    PG_exception_stack = outer_handler;
    error_context_stack = outer_context_stack;
    CurrentMemoryContext = outer_memory_context;
    ReportRecord error = record_of(*pending_error());
    flush_error_state();
    return error;
  }
  PG_exception_stack = &handler;
  body(arg);
  PG_exception_stack = outer_handler;
  return std::nullopt;
}

}  // namespace hostsim::testing
