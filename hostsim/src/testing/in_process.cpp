/*
 * Sets up the host inside the calling process and hands its reports to tests as plain records.
 * init_process installs an observer that appends each report it is given to one shared list, and
 * take_reports returns that list and leaves it empty. Errors raised inside a callback come back
 * from catch_error as a value.
 */
#include "testing/in_process.hpp"

#include "config/settings.hpp"
#include "elog/handler.hpp"
#include "elog/report.hpp"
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
  // A repeated call keeps the existing top context.
  if (TopMemoryContext == nullptr) init_top_memory_context();
  CurrentMemoryContext = TopMemoryContext;
  reset_settings();
  set_report_observer(record_report);
}

std::vector<ReportRecord> take_reports() { return std::exchange(recorded(), {}); }

std::optional<ReportRecord> catch_error(void (*body)(void*), void* arg) {
  if (catch_host_error(body, arg)) return std::nullopt;
  // Copied before the flush, which discards the pending error.
  ReportRecord error = record_of(*pending_error());
  flush_error_state();
  return error;
}

}  // namespace hostsim::testing
