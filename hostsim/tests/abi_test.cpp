// The records modules read at fixed offsets, pinned to the host's x86-64 layout so that an edit
// of the declarations cannot move a field the extension reads.
// The checks run at compile time: the test binary does not build when a field moves.
#include <cstddef>

#include "host/session.h"
#include "host/utility.h"

namespace {

static_assert(sizeof(void*) == 8 && alignof(double) == 8, "the host's x86-64 layout");
static_assert(sizeof(SockAddr) == 136);
static_assert(offsetof(Port, sock) == 0);
static_assert(offsetof(Port, noblock) == 4);
static_assert(offsetof(Port, proto) == 8);
static_assert(offsetof(Port, laddr) == 16);
static_assert(offsetof(Port, raddr) == 152);
static_assert(offsetof(Port, remote_host) == 288);
static_assert(offsetof(Port, remote_hostname) == 296);
static_assert(offsetof(Port, remote_port) == 312);
static_assert(offsetof(Port, canAcceptConnections) == 320);
static_assert(offsetof(Port, database_name) == 328);
static_assert(offsetof(Port, user_name) == 336);
static_assert(offsetof(Port, application_name) == 360);

static_assert(offsetof(PlannedStmt, type) == 0);
static_assert(offsetof(PlannedStmt, commandType) == 4);
static_assert(offsetof(PlannedStmt, queryId) == 8);
static_assert(offsetof(PlannedStmt, canSetTag) == 18);
static_assert(offsetof(PlannedStmt, jitFlags) == 24);
static_assert(offsetof(PlannedStmt, planTree) == 32);
static_assert(offsetof(PlannedStmt, paramExecTypes) == 112);
static_assert(offsetof(PlannedStmt, utilityStmt) == 120);
static_assert(offsetof(PlannedStmt, stmt_location) == 128);
static_assert(offsetof(PlannedStmt, stmt_len) == 132);
static_assert(sizeof(PlannedStmt) == 136);

static_assert(offsetof(QueryCompletion, nprocessed) == 8);

}  // namespace
