// The host's side of set-returning calls: the multi-call contexts it made and has not yet seen
// released, and the release a completed set that skipped end_MultiFuncCall still gets.
#pragma once

#include "host/fmgr.h"

namespace hostsim::sql {

// Multi-call contexts alive in this process; a completed or failed set leaves none behind.
int live_multi_call_contexts();

// After the host stopped calling a set-returning function: deletes the multi-call context the
// function did not end itself, as the host's shutdown of the call does.
void shut_down_multi_call(FunctionCallInfo fcinfo);

// After an ERROR: the per-command context's reset has taken every multi-call context.
void forget_multi_calls();

}  // namespace hostsim::sql
