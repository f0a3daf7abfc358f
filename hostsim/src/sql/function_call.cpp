/*
 * Runs one select of a declared function and prints its rows. select_function finds the function,
 * checks that it may be called this way and by this user, and has prepare_call build the call
 * structures in the current memory context. call_once then makes a single call under the right
 * user; a plain function gets one, a set gets calls until it reports its end. All calls of a set
 * share one fcinfo, which is how the function finds its state again.
 */
#include "function_call.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "catalog_state.hpp"
#include "elog/raise.hpp"
#include "funcapi.hpp"
#include "host/catalog.h"
#include "host/elog.h"
#include "host/funcapi.h"
#include "host/hooks.h"
#include "host/memory.h"
#include "privileges.hpp"
#include "session/commands.hpp"
#include "tuples.hpp"
#include "types.hpp"
#include "users.hpp"

namespace hostsim::sql {
namespace {

constexpr int kUndefinedFunction = MAKE_SQLSTATE('4', '2', '8', '8', '3');
constexpr int kInvalidTextRepresentation = MAKE_SQLSTATE('2', '2', 'P', '0', '2');
constexpr int kDefaultCollation = 100;

// Argument types are not compared. This finds a single candidate because install_function replaces
// a row of the same name and argument count instead of adding a second.
std::optional<Oid> find_function(const char* name, int nargs) {
  for (const auto& [oid, fn] : working_catalog().functions) {
    if (fn.name == name && static_cast<int>(fn.arg_types.size()) == nargs) return oid;
  }
  return std::nullopt;
}

Datum argument_datum(Oid type, const CallArgument& argument) {
  const Value& value = *argument.value;
  switch (type) {
    case kBoolOid:
      if (value.text == "t" || value.text == "true") return BoolGetDatum(true);
      if (value.text == "f" || value.text == "false") return BoolGetDatum(false);
      // Leaving the switch means the text did not parse and leads to the error below; the default
      // branch returns at once, so text-like arguments are not checked here.
      break;
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      if (const auto n = value.as_int()) return static_cast<Datum>(*n);
      break;
    default:
      return PointerGetDatum(make_varlena(value.text, argument.form));
  }
  raise_error(kInvalidTextRepresentation, "invalid input syntax for type %s: \"%s\"", type_by_oid(type).name.data(),
              value.text.c_str());
}

FunctionCallInfo prepare_call(Oid oid, const FunctionRow& fn, const CallArgument* arguments, int count) {
  auto* flinfo = static_cast<FmgrInfo*>(palloc0(sizeof(FmgrInfo)));
  flinfo->fn_addr = function_address(oid);
  flinfo->fn_oid = oid;
  flinfo->fn_nargs = static_cast<short>(count);
  flinfo->fn_strict = fn.strict;
  flinfo->fn_retset = fn.returns_set;
  // The multi-call context of a set becomes a child of this context, so it must live through all
  // calls of the set.
  flinfo->fn_mcxt = CurrentMemoryContext;
  auto* fcinfo = static_cast<FunctionCallInfo>(
      palloc0(sizeof(FunctionCallInfoBaseData) + static_cast<Size>(count) * sizeof(NullableDatum)));
  fcinfo->flinfo = flinfo;
  fcinfo->fncollation = kDefaultCollation;
  fcinfo->nargs = static_cast<short>(count);
  for (int i = 0; i < count; ++i) {
    fcinfo->args[i].isnull = arguments[i].value->is_null;
    // A NULL argument keeps the zero value from palloc0. Indexing arg_types by i is valid because
    // find_function matched its size to count.
    if (!fcinfo->args[i].isnull) fcinfo->args[i].value = argument_datum(fn.arg_types[static_cast<size_t>(i)], arguments[i]);
  }
  // init_MultiFuncCall accepts a call only when this node is present, so a function not declared
  // as returning a set gets its ERROR there.
  if (fn.returns_set) {
    auto* rsinfo = static_cast<ReturnSetInfo*>(palloc0(sizeof(ReturnSetInfo)));
    rsinfo->type = T_ReturnSetInfo;
    rsinfo->allowedModes = SFRM_ValuePerCall;
    rsinfo->returnMode = SFRM_ValuePerCall;
    rsinfo->expectedDesc = fn.shape == ResultShape::Row ? make_tuple_desc(fn.columns) : nullptr;
    fcinfo->resultinfo = reinterpret_cast<Node*>(rsinfo);
  }
  return fcinfo;
}

bool has_null_argument(FunctionCallInfo fcinfo) {
  for (int i = 0; i < fcinfo->nargs; ++i) {
    if (fcinfo->args[i].isnull) return true;
  }
  return false;
}

void print_row(const FunctionRow& fn, TupleDesc desc, Datum result, bool isnull) {
  if (isnull) {
    client_print("NULL");
  } else if (fn.shape != ResultShape::Row) {
    client_print(render_value(fn.result_type, result));
  } else {
    std::string line;
    const auto values = deform_row(desc, static_cast<HeapTupleHeader>(DatumGetPointer(result)));
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += " | ";
      line += values[i] ? render_value(desc->attrs[i].atttypid, *values[i]) : "NULL";
    }
    client_print(line);
  }
}

void print_row_count(uint64 rows) {
  char line[64];
  std::snprintf(line, sizeof line, "(%llu %s)", static_cast<unsigned long long>(rows), rows == 1 ? "row" : "rows");
  client_print(line);
}

// One call, as the owner of a security-definer function.
Datum call_once(FunctionCallInfo fcinfo, const FunctionRow& fn) {
  if (fn.security_definer) push_definer(fn.owner);
  // Reset before each call because a set reuses fcinfo: a NULL row would otherwise make the rows
  // after it print as NULL too.
  fcinfo->isnull = false;
  const Datum result = fcinfo->flinfo->fn_addr(fcinfo);
  if (fn.security_definer) pop_definer();
  return result;
}

}  // namespace

void select_function(const char* name, const CallArgument* arguments, int count) {
  const std::optional<Oid> found = find_function(name, count);
  if (!found) raise_error(kUndefinedFunction, "function %s with %d arguments does not exist", name, count);
  const Oid oid = *found;
  const FunctionRow& fn = working_catalog().functions.at(oid);
  if (fn.procedure) raise_error(MAKE_SQLSTATE('4', '2', '8', '0', '9'), "%s is a procedure", name);
  if (fn.returns_set && fn.shape == ResultShape::Record) {
    raise_error(MAKE_SQLSTATE('4', '2', '6', '0', '1'), "a column definition list is required for functions returning \"record\"");
  }
  // Comes before prepare_call, which may load the module, so a user without the privilege does not
  // cause a load.
  require_execute(oid);
  FunctionCallInfo fcinfo = prepare_call(oid, fn, arguments, count);
  TupleDesc desc = fn.shape == ResultShape::Row ? make_tuple_desc(fn.columns) : nullptr;
  if (object_access_hook != nullptr) object_access_hook(OAT_FUNCTION_EXECUTE, ProcedureRelationId, oid, 0, nullptr);
  // A strict function is not called with a NULL argument: a plain one yields a single NULL row, a
  // set yields "(0 rows)". The access hook has already run in both cases.
  const bool skipped = fn.strict && has_null_argument(fcinfo);
  uint64 rows = 0;
  if (!fn.returns_set) {
    const Datum result = skipped ? 0 : call_once(fcinfo, fn);
    print_row(fn, desc, result, skipped || fcinfo->isnull);
    rows = 1;
  } else if (!skipped) {
    // A strict set-returning function with a NULL argument returns the empty set.
    auto* rsinfo = reinterpret_cast<ReturnSetInfo*>(fcinfo->resultinfo);
    for (;;) {
      // Set anew each time, so a function that leaves isDone alone counts as returning one row. A
      // set of three rows takes four calls: three report ExprMultipleResult and are printed, the
      // fourth reports ExprEndResult and its result is ignored.
      rsinfo->isDone = ExprSingleResult;
      const Datum result = call_once(fcinfo, fn);
      if (rsinfo->isDone == ExprEndResult) break;
      print_row(fn, desc, result, fcinfo->isnull);
      ++rows;
      if (rsinfo->isDone != ExprMultipleResult) break;
    }
    // Both ways out of the loop arrive here, so a set that stopped without end_MultiFuncCall still
    // has its context released.
    shut_down_multi_call(fcinfo);
  }
  print_row_count(rows);
}

}  // namespace hostsim::sql
