// The SQL-callable functions of the audit filter. Each body runs under the entry-point guard,
// which turns prepared reports and internal failures into host ERRORs after the body's frames
// are gone.
#include <chrono>
#include <optional>
#include <string>

#include "host/fmgr.h"
#include "host/funcapi.h"
#include "host/memory.h"
#include "module_path.hpp"
#include "norv/audit/filter/shared_filter.hpp"
#include "norv/audit/sql_functions/api_error.hpp"
#include "norv/audit/sql_functions/change_filter.hpp"
#include "norv/audit/sql_functions/show_rows.hpp"
#include "norv/core/bounded_wait.hpp"
#include "norv/host_bindings/fmgr.hpp"
#include "norv/host_bindings/function_call_info.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "norv/host_bindings/palloc.hpp"
#include "norv/host_bindings/tuple.hpp"
#include "norv/panic_handler/entry_point.hpp"

namespace norv::audit::toml_config::api {
namespace {

using bindings::host_call;
using bindings::elog::Level;
using bindings::elog::raise_error;
using bindings::elog::report;
using bindings::elog::Site;

// Puts the SQL function's name before the error and its causes, since kModulePath alone does not
// say which function was called.
[[noreturn]] void parameter_error(std::string_view function, const Error& error, Site site) {
  raise_error(site, "{}: {}", function, render_with_causes(error));
}

bindings::NVFunctionCallInfo call_info(FunctionCallInfo fcinfo, std::string_view function) {
  Result<bindings::NVFunctionCallInfo, bindings::FunctionCallInfoError> info = bindings::NVFunctionCallInfo::create(fcinfo);
  if (!info) parameter_error(function, Error::call_info(std::move(info).error()), Site(kModulePath));
  return info.value();
}

// The one text argument; the host's detoasted copy, if it made one, goes with the result.
bindings::Detoasted text_argument(FunctionCallInfo fcinfo, std::string_view function) {
  // Two failures are kept apart: an argument that cannot be read, such as bytes that are not
  // UTF-8, is a parameter error with its causes, while SQL NULL arrives as an empty optional and
  // gets its own message.
  Result<std::optional<bindings::Detoasted>, bindings::FunctionCallInfoError> argument =
      call_info(fcinfo, function).getarg_string_utf8(0);
  if (!argument) parameter_error(function, Error::parameters(std::move(argument).error()), Site(kModulePath));
  if (!argument.value()) raise_error(Site(kModulePath), "Function requires exactly one parameter");
  return std::move(*argument.value());
}

void change_switch(FunctionCallInfo fcinfo, bool value) {
  const std::string_view function = value ? "norv_audit_config_enable" : "norv_audit_config_disable";
  // Kept in a named local because enable_disable_impl receives only a view of its bytes.
  const bindings::Detoasted name = text_argument(fcinfo, function);
  enable_disable_impl(name.bytes(), value);
  // Reached only after both the file and the shared filter were changed; an error on the way
  // raises past it.
  report(Level::Log, Site(kModulePath), "{}",
         value ? "Succesfully enabled audit config option" : "Succesfully disabled audit config option");
}

// The rows of one show call, prepared at its first call in the multi-call context. A row that
// could not be formed keeps its error text, reported when the row's turn comes.
struct ShowRow {
  // Meaningful only while error is null; a failed row stores 0 here.
  Datum datum;
  const char* error;
};
struct ShowRows {
  std::size_t count;
  // Index of the row to return next, from 0 up to count; at count the set is finished.
  std::size_t next;
  ShowRow rows[];
};
// The rows lie in a memory context, which frees them without running destructors.
static_assert(std::is_trivially_destructible_v<ShowRow>);

// Makes a memory context current until the scope ends, however it ends.
class CurrentContext {
 public:
  explicit CurrentContext(MemoryContext context) noexcept : previous_(MemoryContextSwitchTo(context)) {}
  ~CurrentContext() { CurrentMemoryContext = previous_; }
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;

 private:
  MemoryContext previous_;
};

// A copy of the active filter. Its lock held for the whole bound belongs to a process that died
// in it, until the crash restart that follows.
Conf read_conf(const SharedFilter& filter) {
  auto locked = filter.try_read_for(shared_wait_limit());
  if (!locked) {
    raise_error(Site(kModulePath), "Unable to read the active audit config: its lock stayed held for {} ms",
                std::chrono::duration_cast<std::chrono::milliseconds>(shared_wait_limit()).count());
  }
  return **locked;
}

// The copy is one byte longer than the text, for the terminator: "abc" takes 4 bytes.
const char* palloc_text(const bindings::palloc::MemoryContextAllocator& memory, const std::string& text) {
  auto* copy = static_cast<char*>(memory.allocate(text.size() + 1, false));
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  return copy;
}

ShowRows* prepare_show_rows(const bindings::NVFunctionCallInfo& info) {
  FuncCallContext* multi_call = host_call(init_MultiFuncCall, info.raw());
  multi_call->tuple_desc = info.prepare_tuple(multi_call);
  const CurrentContext in_multi_call(multi_call->multi_call_memory_ctx);

  const SharedFilter* filter = shared_filter();
  if (filter == nullptr) raise_error(Site(kModulePath), "No configuration is active");
  const Conf conf = read_conf(*filter);

  const auto rows = show_rows(conf);
  const auto memory = bindings::palloc::MemoryContextAllocator::current();
  auto* prepared = static_cast<ShowRows*>(memory.allocate(sizeof(ShowRows) + rows.size() * sizeof(ShowRow), false));
  prepared->count = rows.size();
  prepared->next = 0;
  const bindings::tuple::Tuple shape(multi_call->tuple_desc);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string name(rows[i].first);
    const Datum values[] = {bindings::to_palloced_text_datum(name.c_str()), BoolGetDatum(rows[i].second)};
    const bool nulls[] = {false, false};
    Result<Datum, bindings::tuple::Error> row = shape.make(values, nulls);
    prepared->rows[i] = row ? ShowRow{row.value(), nullptr}
                            : ShowRow{0, palloc_text(memory, render_with_causes(Error::create_tuple(row.error())))};
  }
  multi_call->user_fctx = prepared;
  multi_call->max_calls = rows.size();
  return prepared;
}

// Returns one row per call. With 20 rows, calls 1 to 20 return rows 0 to 19, and call 21 finds
// next equal to count, ends the set and returns null.
Datum show_next(FunctionCallInfo fcinfo) {
  const bindings::NVFunctionCallInfo info = call_info(fcinfo, "norv_audit_config_show");
  // The host's first-call test: no multi-call state yet.
  if (fcinfo->flinfo->fn_extra == nullptr) prepare_show_rows(info);
  FuncCallContext* multi_call = host_call(per_MultiFuncCall, fcinfo);
  auto* prepared = static_cast<ShowRows*>(multi_call->user_fctx);
  auto* set = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);

  if (prepared->next == prepared->count || prepared->rows[prepared->next].error != nullptr) {
    const char* error = prepared->next == prepared->count ? nullptr : prepared->rows[prepared->next].error;
    // The error text lives in the multi-call context, which ending the set releases.
    const std::string message = error != nullptr ? error : "";
    // After this call prepared and error point to released memory: message was copied beforehand,
    // and error is only compared with null.
    host_call(end_MultiFuncCall, fcinfo, multi_call);
    set->isDone = ExprEndResult;
    if (error != nullptr) raise_error(Site(kModulePath), "norv_audit_config_show: {}", message);
    fcinfo->isnull = true;
    return 0;
  }
  ++multi_call->call_cntr;
  set->isDone = ExprMultipleResult;
  return prepared->rows[prepared->next++].datum;
}

}  // namespace
}  // namespace norv::audit::toml_config::api

extern "C" {

// Each macro defines the version-1 call record that the host looks up beside the function's
// symbol.
PG_FUNCTION_INFO_V1(norv_audit_config_enable);
PG_FUNCTION_INFO_V1(norv_audit_config_disable);
PG_FUNCTION_INFO_V1(norv_audit_config_toggle);
PG_FUNCTION_INFO_V1(norv_audit_config_show);

Datum norv_audit_config_enable(FunctionCallInfo fcinfo) {
  return norv::panic::sql_function(fcinfo, [&]() -> Datum {
    norv::audit::toml_config::api::change_switch(fcinfo, true);
    return 0;
  });
}

Datum norv_audit_config_disable(FunctionCallInfo fcinfo) {
  return norv::panic::sql_function(fcinfo, [&]() -> Datum {
    norv::audit::toml_config::api::change_switch(fcinfo, false);
    return 0;
  });
}

Datum norv_audit_config_toggle(FunctionCallInfo fcinfo) {
  return norv::panic::sql_function(fcinfo, [&]() -> Datum {
    const norv::bindings::Detoasted mode =
        norv::audit::toml_config::api::text_argument(fcinfo, "norv_audit_config_toggle");
    norv::audit::toml_config::api::toggle_impl(mode.bytes());
    return 0;
  });
}

Datum norv_audit_config_show(FunctionCallInfo fcinfo) {
  return norv::panic::sql_function(fcinfo, [&]() -> Datum { return norv::audit::toml_config::api::show_next(fcinfo); });
}

}  // extern "C"
