/*
 * Keeps the session's single transaction state and drives the catalog's commit and abort from it.
 * A command starts with transaction_command_begin and finishes with either transaction_command_end
 * or transaction_command_failed, which by default gives it a transaction of its own. begin_block
 * makes the state outlast the command, until commit_block or rollback_block resets it.
 */
#include "transaction.hpp"

#include "catalog_state.hpp"
#include "elog/raise.hpp"
#include "host/elog.h"
#include "host/utility.h"
#include "users.hpp"

namespace hostsim::sql {
namespace {

enum class Block { None, InProgress, Aborted };

struct Transaction {
  Block block = Block::None;
  // Separates an aborted block, which waits for its end, from an aborted implicit transaction,
  // which is rolled back when the command ends.
  bool explicit_block = false;
};

Transaction& transaction() {
  static Transaction t;
  return t;
}

void roll_back() {
  catalog_abort();
  restore_role_after_abort();
  transaction() = {};
}

void commit() {
  catalog_commit();
  transaction() = {};
}

}  // namespace

void transaction_command_begin() {
  // Inside a block the role remembered at its start must survive, so only the command's snapshot
  // is renewed.
  if (transaction().block == Block::None) {
    catalog_transaction_begin();
    remember_role_at_transaction_start();
  }
  catalog_command_begin();
}

void transaction_command_end() {
  const Transaction t = transaction();
  if (t.block == Block::None) {
    commit();
  } else if (t.block == Block::Aborted && !t.explicit_block) {
    roll_back();
  }
}

void transaction_command_failed() {
  forget_definers();
  if (transaction().explicit_block) {
    transaction().block = Block::Aborted;
  } else {
    roll_back();
  }
}

void begin_block() {
  if (transaction().explicit_block) {
    report(WARNING, "there is already a transaction in progress");
    return;
  }
  transaction() = {Block::InProgress, true};
}

void commit_block() {
  if (!transaction().explicit_block) {
    report(WARNING, "there is no transaction in progress");
  } else if (transaction().block == Block::Aborted) {
    roll_back();
  } else {
    commit();
  }
}

void rollback_block() {
  if (!transaction().explicit_block) {
    report(WARNING, "there is no transaction in progress");
    return;
  }
  roll_back();
}

// Leaves explicit_block alone, so transaction_command_end can tell whether to roll back at once.
void abort_transaction_without_error() { transaction().block = Block::Aborted; }

bool transaction_aborted() { return transaction().block == Block::Aborted; }

void refuse_in_aborted_block() {
  if (transaction_aborted()) {
    raise_error(MAKE_SQLSTATE('2', '5', 'P', '0', '2'),
                "current transaction is aborted, commands ignored until end of transaction block");
  }
}

}  // namespace hostsim::sql

extern "C" bool IsAbortedTransactionBlockState(void) { return hostsim::sql::transaction_aborted(); }
