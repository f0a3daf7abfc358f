// Host error reports: started, filled, finished; an ERROR long-jumps to the innermost handler
// and stays the pending error until a handler emits or forgets it.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "host/config.h"
#include "elog/interrupts.hpp"
#include "elog/levels.hpp"
#include "elog/report.hpp"
#include "host/elog.h"
#include "host/ipc.h"
#include "host/memory.h"
#include "session/client.hpp"

// The jump target of the innermost handler. While it is null, an ERROR has nowhere to go and is
// turned into a FATAL.
sigjmp_buf* PG_exception_stack = nullptr;
ErrorContextCallback* error_context_stack = nullptr;

namespace hostsim {
namespace {

// As deep as the host lets reports nest (a report raised while another is being built).
constexpr int report_stack_size = 5;
// Used as a stack: reports[depth - 1] is the one being built or pending. Static storage keeps a
// report intact across the long jump to its handler.
std::array<Report, report_stack_size> reports;
int depth = 0;
// The report on top of the stack is an ERROR on its way to a handler.
bool error_pending = false;

// Writes straight to standard error, because the report stack itself is what is full or misused.
[[noreturn]] void stack_fault(const char* text) {
  std::fprintf(stderr, "hostsim: PANIC:  %s\n", text);
  std::abort();
}

Report& current(const char* caller) {
  if (depth == 0) stack_fault(caller);
  return reports[depth - 1];
}

// Formats twice, first to measure and then to write. The first pass uses a copy since a va_list
// can be walked only once. For "%d rows" with 12 the length is 7, the buffer has 8 characters to
// hold the terminator, and pop_back removes it again.
std::string format_text(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return "?";
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

int default_sqlstate(int level) {
  if (level >= ERROR) return ERRCODE_INTERNAL_ERROR;
  if (level == WARNING) return ERRCODE_WARNING;
  return ERRCODE_SUCCESSFUL_COMPLETION;
}

// The destinations depend on the level, so they are worked out again whenever an ERROR is raised
// to FATAL.
void set_level(Report& report, int level) {
  report.level = level;
  report.to_server = wanted_in_server_log(level, log_min_messages);
  report.to_client = client_wants(level, client_min_messages);
}

// The handler finds ErrorContext current, as the host leaves it; switching back is its job.
[[noreturn]] void jump_to_handler() {
  error_pending = true;
  if (ErrorContext != nullptr) CurrentMemoryContext = ErrorContext;
  // The report is not emitted or popped here. It stays on top of the stack for the handler, which
  // emits, copies, rethrows or flushes it.
  siglongjmp(*PG_exception_stack, 1);
}

// Allocates in the current memory context, so that context decides how long the copy lives.
char* copy_text(const std::string& text) {
  auto* copy = static_cast<char*>(palloc(text.size() + 1));
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  return copy;
}

char* copy_optional_text(bool present, const std::string& text) { return present ? copy_text(text) : nullptr; }

}  // namespace

// Each character takes six bits, lowest first, counted from '0'. For 2600 the low six bits are 40,
// which gives 'X', the next six are 40 again, and the rest are 0, so the text is "XX000".
std::string unpack_sqlstate(int sqlstate) {
  std::string text(5, '0');
  for (int i = 0; i < 5; ++i) {
    text[static_cast<std::size_t>(i)] = static_cast<char>(((sqlstate >> (6 * i)) & 0x3F) + '0');
  }
  return text;
}

// The pointer leads into the stack, so it must not be used after the error state is flushed.
const Report* pending_error() { return error_pending ? &reports[depth - 1] : nullptr; }

void emit_and_flush_pending_error() {
  if (const Report* error = pending_error()) emit_report(*error);
  flush_error_state();
}

void flush_error_state() {
  // Clears the whole stack, not just the top: when an error is raised while another report is
  // being built, the jump leaves that outer report unfinished for good.
  for (int i = 0; i < depth; ++i) reports[static_cast<std::size_t>(i)] = Report{};
  depth = 0;
  error_pending = false;
  if (ErrorContext != nullptr) MemoryContextReset(ErrorContext);
}

}  // namespace hostsim

using hostsim::current;

// False tells the caller to skip the rest of the report. That happens only below ERROR, when
// neither the log nor the client wants it; an ERROR or higher must go on even when nobody would
// see it, because errfinish changes the flow of control.
bool errstart(int elevel, const char*) {
  bool to_server = hostsim::wanted_in_server_log(elevel, log_min_messages);
  bool to_client = hostsim::client_wants(elevel, client_min_messages);
  if (elevel < ERROR && !to_server && !to_client) return false;
  if (hostsim::depth == hostsim::report_stack_size) hostsim::stack_fault("ERRORDATA_STACK_SIZE exceeded");
  hostsim::Report& report = hostsim::reports[static_cast<std::size_t>(hostsim::depth++)];
  report = hostsim::Report{};
  hostsim::set_level(report, elevel);
  return true;
}

int errmsg(const char* fmt, ...) {
  hostsim::Report& report = current("errmsg called outside a report");
  va_list args;
  va_start(args, fmt);
  report.message = hostsim::format_text(fmt, args);
  va_end(args);
  return 0;
}

int errcode(int sqlerrcode) {
  current("errcode called outside a report").sqlstate = sqlerrcode;
  return 0;
}

int errhint(const char* fmt, ...) {
  hostsim::Report& report = current("errhint called outside a report");
  va_list args;
  va_start(args, fmt);
  report.hint = hostsim::format_text(fmt, args);
  va_end(args);
  // Kept apart from the text, so that an empty hint differs from none; CopyErrorData gives a null
  // pointer only for the latter.
  report.has_hint = true;
  return 0;
}

int errdetail(const char* fmt, ...) {
  hostsim::Report& report = current("errdetail called outside a report");
  va_list args;
  va_start(args, fmt);
  report.detail = hostsim::format_text(fmt, args);
  va_end(args);
  report.has_detail = true;
  return 0;
}

void errfinish(const char* filename, int lineno, const char*) {
  hostsim::Report& report = current("errfinish called outside a report");
  report.file = filename != nullptr ? filename : "";
  report.line = lineno;
  if (report.sqlstate == 0) report.sqlstate = hostsim::default_sqlstate(report.level);
  // With no handler to catch it, an ERROR ends the process, as a FATAL would.
  if (report.level == ERROR && PG_exception_stack == nullptr) hostsim::set_level(report, FATAL);
  if (report.level == ERROR) {
    // A handler does not run inside the holdoff section of the code that raised the error.
    InterruptHoldoffCount = 0;
    hostsim::jump_to_handler();
  }
  hostsim::emit_report(report);
  int level = report.level;
  report = hostsim::Report{};
  --hostsim::depth;
  if (level == FATAL) proc_exit(1);
  if (level >= PANIC) std::abort();
  hostsim::check_for_interrupts();
}

void pg_re_throw(void) {
  if (!hostsim::error_pending) hostsim::stack_fault("pg_re_throw without a pending error");
  if (PG_exception_stack == nullptr) {
    hostsim::Report& report = hostsim::reports[static_cast<std::size_t>(hostsim::depth - 1)];
    hostsim::set_level(report, FATAL);
    hostsim::emit_report(report);
    proc_exit(1);
  }
  hostsim::jump_to_handler();
}

// The handler has to switch to a context of its own first, since the jump leaves ErrorContext
// current. The struct and its texts are all allocated there, and FreeErrorData releases them.
ErrorData* CopyErrorData(void) {
  const hostsim::Report* error = hostsim::pending_error();
  if (error == nullptr) hostsim::stack_fault("CopyErrorData without a pending error");
  // The copy must outlive FlushErrorState, which resets ErrorContext.
  if (CurrentMemoryContext == ErrorContext) hostsim::stack_fault("CopyErrorData called in ErrorContext");
  auto* data = static_cast<ErrorData*>(palloc0(sizeof(ErrorData)));
  data->elevel = error->level;
  data->output_to_server = error->to_server;
  data->output_to_client = error->to_client;
  data->filename = hostsim::copy_text(error->file);
  data->lineno = error->line;
  data->sqlerrcode = error->sqlstate;
  data->message = hostsim::copy_text(error->message);
  data->detail = hostsim::copy_optional_text(error->has_detail, error->detail);
  data->hint = hostsim::copy_optional_text(error->has_hint, error->hint);
  data->assoc_context = CurrentMemoryContext;
  return data;
}

void FreeErrorData(ErrorData* edata) {
  for (const char* text : {edata->filename, static_cast<const char*>(edata->message),
                           static_cast<const char*>(edata->detail), static_cast<const char*>(edata->hint)}) {
    // Detail and hint are null when the report had none.
    if (text != nullptr) pfree(const_cast<char*>(text));
  }
  pfree(edata);
}

void FlushErrorState(void) { hostsim::flush_error_state(); }

// Rebuilds a pending report from a copy, usually after the original was flushed. The destinations
// are taken from the copy instead of being worked out again, and the texts are copied into the
// report, which then no longer depends on edata.
void ReThrowError(ErrorData* edata) {
  if (edata->elevel != ERROR) hostsim::stack_fault("ReThrowError of a report that is not an ERROR");
  if (hostsim::depth == hostsim::report_stack_size) hostsim::stack_fault("ERRORDATA_STACK_SIZE exceeded");
  hostsim::Report& report = hostsim::reports[static_cast<std::size_t>(hostsim::depth++)];
  report = hostsim::Report{};
  report.level = edata->elevel;
  report.to_server = edata->output_to_server;
  report.to_client = edata->output_to_client;
  report.file = edata->filename != nullptr ? edata->filename : "";
  report.line = edata->lineno;
  report.sqlstate = edata->sqlerrcode;
  report.message = edata->message != nullptr ? edata->message : "";
  report.has_detail = edata->detail != nullptr;
  if (report.has_detail) report.detail = edata->detail;
  report.has_hint = edata->hint != nullptr;
  if (report.has_hint) report.hint = edata->hint;
  // pg_re_throw aborts the process unless an error is pending, so this has to be set first.
  hostsim::error_pending = true;
  pg_re_throw();
}
