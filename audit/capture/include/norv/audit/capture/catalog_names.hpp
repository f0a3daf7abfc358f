#pragma once

#include <optional>
#include <string>

#include "host/base.h"

// Names the hooks read from the host. Main thread only; they may raise the host's ERROR
// (as bindings::HostErrorPending) and internal failures.
namespace norv::audit::helpers {

// The current (effective) user's name: it follows SET ROLE and security-definer functions.
// None before login or for a role that no longer exists. Invalid UTF-8 is replaced.
std::optional<std::string> get_user_name();

// The name of a relation or a database by object id, read through the self snapshot (the
// catalog as the current command has left it) or, when self_snapshot is false, through the
// host's catalog snapshot (as before the command). The catalog is closed again before the
// name or a failure leaves: "Relation not found!" and "Database not found" when there is no row.
std::string get_relation_name(Oid relation, bool self_snapshot);
std::string get_db_name(Oid database, bool self_snapshot);

}  // namespace norv::audit::helpers
