// Calls of declared SQL functions in the version-1 convention, as a query's select list would
// make them, with the result rows printed to the client.
#pragma once

#include "host/fmgr.h"
#include "scenario/args.hpp"
#include "varlena.hpp"

namespace hostsim::sql {

struct CallArgument {
  const Value* value;
  VarlenaForm form;  // of a text or bytea argument
};

// Looks the function up by name and argument count, calls it (every call of a set, in
// value-per-call mode), prints each row as "v1 | v2" (NULL as NULL) and then "(N rows)".
void select_function(const char* name, const CallArgument* arguments, int count);

// Where a function's code is: the symbol in its module, with the module's version-1 info
// record checked. Resolved once per process.
PGFunction function_address(Oid function);

}  // namespace hostsim::sql
