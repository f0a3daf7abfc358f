/* Set-returning functions in value-per-call mode, and the declared result type of a call. */
#ifndef HOST_FUNCAPI_H
#define HOST_FUNCAPI_H

#include "host/fmgr.h"
#include "host/tuple.h"

/* Lets a C function return a set one row per call, keeping its state between calls in a
   FuncCallContext and telling the caller through ReturnSetInfo whether more rows follow. The first
   call runs init_MultiFuncCall, each call then fetches the context with per_MultiFuncCall, and
   end_MultiFuncCall closes the set once the rows run out. */
HOST_EXTERN_C_BEGIN

typedef enum TypeFuncClass {
  TYPEFUNC_SCALAR,
  TYPEFUNC_COMPOSITE,
  TYPEFUNC_COMPOSITE_DOMAIN,
  TYPEFUNC_RECORD,
  TYPEFUNC_OTHER
} TypeFuncClass;

HOST_API TypeFuncClass get_call_result_type(FunctionCallInfo fcinfo, Oid *resultTypeId, TupleDesc *resultTupleDesc);

typedef struct FuncCallContext {
  uint64 call_cntr;
  uint64 max_calls;
  void *user_fctx;
  void *attinmeta;
  MemoryContext multi_call_memory_ctx; /* lives until the set is complete or the command fails */
  TupleDesc tuple_desc;
} FuncCallContext;

HOST_API FuncCallContext *init_MultiFuncCall(FunctionCallInfo fcinfo);
HOST_API FuncCallContext *per_MultiFuncCall(FunctionCallInfo fcinfo);
HOST_API void end_MultiFuncCall(FunctionCallInfo fcinfo, FuncCallContext *funcctx);

typedef enum ExprDoneCond { ExprSingleResult, ExprMultipleResult, ExprEndResult } ExprDoneCond;
/* The values are separate bits, so allowedModes can hold both as 0x03 and is tested with a mask. */
typedef enum SetFunctionReturnMode { SFRM_ValuePerCall = 0x01, SFRM_Materialize = 0x02 } SetFunctionReturnMode;

#define T_ReturnSetInfo 500

typedef struct ReturnSetInfo {
  NodeTag type;
  void *econtext;
  TupleDesc expectedDesc;
  int allowedModes;
  SetFunctionReturnMode returnMode;
  ExprDoneCond isDone;
  void *setResult;
  TupleDesc setDesc;
} ReturnSetInfo;

HOST_EXTERN_C_END

#endif
