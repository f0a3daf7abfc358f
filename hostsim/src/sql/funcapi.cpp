/*
 * Keeps the state of a set-returning function between its calls and reports a function's declared
 * result type. init_MultiFuncCall makes a memory context and stores the state in fn_extra,
 * per_MultiFuncCall hands it back on later calls, and end_MultiFuncCall or shut_down_multi_call
 * deletes it. A process-wide count follows each creation and deletion; forget_multi_calls zeroes
 * it without touching any context.
 */
#include "funcapi.hpp"

#include "catalog_state.hpp"
#include "elog/raise.hpp"
#include "host/elog.h"
#include "host/funcapi.h"
#include "host/memory.h"
#include "tuples.hpp"
#include "types.hpp"

namespace hostsim::sql {
namespace {

constexpr int kFeatureNotSupported = MAKE_SQLSTATE('0', 'A', '0', '0', '0');

int& live_count() {
  static int count = 0;
  return count;
}

void delete_multi_call(FunctionCallInfo fcinfo, FuncCallContext* funcctx) {
  // Clearing fn_extra makes a later shut_down_multi_call do nothing, so a set that ended itself is
  // not deleted twice. funcctx lies inside the context deleted next and must not be used
  // afterwards.
  fcinfo->flinfo->fn_extra = nullptr;
  MemoryContextDelete(funcctx->multi_call_memory_ctx);
  --live_count();
}

bool called_for_a_set(FunctionCallInfo fcinfo) {
  const auto* rsinfo = reinterpret_cast<const ReturnSetInfo*>(fcinfo->resultinfo);
  return rsinfo != nullptr && rsinfo->type == T_ReturnSetInfo;
}

}  // namespace

int live_multi_call_contexts() { return live_count(); }

void shut_down_multi_call(FunctionCallInfo fcinfo) {
  if (fcinfo->flinfo->fn_extra != nullptr) {
    delete_multi_call(fcinfo, static_cast<FuncCallContext*>(fcinfo->flinfo->fn_extra));
  }
}

void forget_multi_calls() { live_count() = 0; }

}  // namespace hostsim::sql

extern "C" {

FuncCallContext* init_MultiFuncCall(FunctionCallInfo fcinfo) {
  using namespace hostsim;
  using namespace hostsim::sql;
  if (!called_for_a_set(fcinfo)) {
    hostsim::raise_error(kFeatureNotSupported, "set-valued function called in context that cannot accept a set");
  }
  if (fcinfo->flinfo->fn_extra != nullptr) {
    hostsim::raise_error(0, "init_MultiFuncCall cannot be called more than once");
  }
  MemoryContext multi_call_ctx =
      AllocSetContextCreateInternal(fcinfo->flinfo->fn_mcxt, "SRF multi-call context", ALLOCSET_DEFAULT_SIZES);
  // The state is allocated in the context it describes, so one delete frees it together with
  // whatever the function put there.
  auto* funcctx = static_cast<FuncCallContext*>(MemoryContextAllocZero(multi_call_ctx, sizeof(FuncCallContext)));
  funcctx->multi_call_memory_ctx = multi_call_ctx;
  fcinfo->flinfo->fn_extra = funcctx;
  ++live_count();
  return funcctx;
}

// Returns null unless init_MultiFuncCall ran first for this call's flinfo.
FuncCallContext* per_MultiFuncCall(FunctionCallInfo fcinfo) {
  return static_cast<FuncCallContext*>(fcinfo->flinfo->fn_extra);
}

void end_MultiFuncCall(FunctionCallInfo fcinfo, FuncCallContext* funcctx) {
  hostsim::sql::delete_multi_call(fcinfo, funcctx);
}

TypeFuncClass get_call_result_type(FunctionCallInfo fcinfo, Oid* resultTypeId, TupleDesc* resultTupleDesc) {
  using namespace hostsim;
  using namespace hostsim::sql;
  const Oid fn_oid = fcinfo->flinfo != nullptr ? fcinfo->flinfo->fn_oid : InvalidOid;
  const auto& functions = working_catalog().functions;
  const auto it = functions.find(fn_oid);
  if (it == functions.end()) hostsim::raise_error(0, "cache lookup failed for function %u", fn_oid);
  const FunctionRow& fn = it->second;
  if (resultTypeId != nullptr) *resultTypeId = fn.result_type;
  // Cleared before the switch, so only a Row result hands back a descriptor; Record and Scalar
  // leave it null.
  if (resultTupleDesc != nullptr) *resultTupleDesc = nullptr;
  switch (fn.shape) {
    case ResultShape::Row:
      if (resultTupleDesc != nullptr) *resultTupleDesc = make_tuple_desc(fn.columns);
      return TYPEFUNC_COMPOSITE;
    case ResultShape::Record:
      return TYPEFUNC_RECORD;
    case ResultShape::Scalar:
      break;
  }
  return TYPEFUNC_SCALAR;
}

}
