/*
 * Resolves a declared function to the address of its code and remembers it by Oid for the life of
 * the process. The symbol is loaded first, then the module's matching pg_finfo_ record is looked
 * up and its version checked. The address is stored only after both checks pass, so a failure is
 * not remembered and the next call tries again.
 */
#include <map>
#include <string>

#include "catalog_state.hpp"
#include "elog/raise.hpp"
#include "elog/report.hpp"
#include "function_call.hpp"
#include "host/elog.h"
#include "loader/library.hpp"

namespace hostsim::sql {
namespace {

constexpr int kUndefinedFunction = MAKE_SQLSTATE('4', '2', '8', '8', '3');
constexpr int kInvalidFunctionDefinition = MAKE_SQLSTATE('4', '2', 'P', '1', '3');

std::map<Oid, PGFunction>& resolved() {
  static std::map<Oid, PGFunction> functions;
  return functions;
}

// The module's info record of the symbol, or null when it has none.
const Pg_finfo_record* info_record(const char* module, const char* symbol) {
  char name[256];
  std::snprintf(name, sizeof name, "pg_finfo_%s", symbol);
  // Volatile because it is assigned after PG_TRY has saved the stack: without it the value would
  // be indeterminate after a jump to PG_CATCH. When the load raises, it is still null.
  void* volatile info_function = nullptr;
  MemoryContext context = CurrentMemoryContext;
  PG_TRY();
  { info_function = load_external_function(module, name); }
  PG_CATCH();
  {
    // The ERROR may have left another context current, so the caller's is put back before the
    // error is dropped and turned into a null result.
    CurrentMemoryContext = context;
    flush_error_state();
  }
  PG_END_TRY();
  return info_function == nullptr ? nullptr : reinterpret_cast<PGFInfoFunction>(info_function)();
}

}  // namespace

PGFunction function_address(Oid function) {
  if (const auto it = resolved().find(function); it != resolved().end()) return it->second;
  const FunctionRow& fn = working_catalog().functions.at(function);
  void* address = load_external_function(fn.module.c_str(), fn.symbol.c_str());
  const Pg_finfo_record* info = info_record(fn.module.c_str(), fn.symbol.c_str());
  if (info == nullptr) {
    if (errstart(ERROR, nullptr)) {
      errcode(kUndefinedFunction);
      errmsg("could not find function information for function \"%s\"", fn.symbol.c_str());
      errhint("SQL-callable functions need an accompanying PG_FUNCTION_INFO_V1(funcname).");
      errfinish(__FILE_NAME__, __LINE__, nullptr);
    }
  }
  if (info->api_version != 1) {
    raise_error(kInvalidFunctionDefinition, "unrecognized API version %d reported by info function \"pg_finfo_%s\"",
                info->api_version, fn.symbol.c_str());
  }
  return resolved()[function] = reinterpret_cast<PGFunction>(address);
}

}  // namespace hostsim::sql
