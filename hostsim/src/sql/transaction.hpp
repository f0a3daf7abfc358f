// The session's transaction: implicit around each command, or an explicit block that an error
// aborts until ROLLBACK (or COMMIT, which then rolls back).
#pragma once

namespace hostsim::sql {

void transaction_command_begin();
void transaction_command_end();
void transaction_command_failed();

// The effects of BEGIN, COMMIT and ROLLBACK.
void begin_block();
void commit_block();
void rollback_block();
// A statement that returned but left the transaction aborted; outside an explicit block the
// command's own transaction stays aborted until the command ends.
void abort_transaction_without_error();

bool transaction_aborted();

// Every statement but the end of the block is refused inside an aborted block (ERROR 25P02).
void refuse_in_aborted_block();

}  // namespace hostsim::sql
