// Session commands of actions that the host announces through its own hooks, with the texts the
// scenario gives:
//   query select|insert|update|delete|truncate TEXT
//   function|index|aggregate ACTION TEXT       policy create|alter|drop TEXT TABLE
//   lockout KIND ID NAME                       integrity catalog DB | file PATH
#include <array>
#include <string_view>

#include "host/hooks.h"
#include "session/commands.hpp"
#include "transaction.hpp"

namespace hostsim::sql {
namespace {

struct TextAction {
  std::string_view verb;
  std::string_view action;
  // Points to the hook variable, not to the function in it. The table can thus be constant while
  // the hook is read at each call, so one installed later by a loaded module is still found.
  text_action_hook_type* hook;
};

// The pair of verb and action is the key, since words such as "drop" recur under several verbs. A
// new row here also needs its word in the matching usage text below.
constexpr std::array kTextActions{
    TextAction{"query", "select", &DmlSelect_hook},
    TextAction{"query", "insert", &DmlInsert_hook},
    TextAction{"query", "update", &DmlUpdate_hook},
    TextAction{"query", "delete", &DmlDelete_hook},
    TextAction{"query", "truncate", &DmlTruncate_hook},
    TextAction{"function", "create", &FunctionCreate_hook},
    TextAction{"function", "alter", &FunctionAlter_hook},
    TextAction{"function", "drop", &FunctionDrop_hook},
    TextAction{"index", "create", &IndexCreate_hook},
    TextAction{"index", "create-unique", &IndexCreateUnique_hook},
    TextAction{"index", "reindex", &IndexReindex_hook},
    TextAction{"index", "reindex-table", &TableReindex_hook},
    TextAction{"index", "drop", &IndexDrop_hook},
    TextAction{"index", "alter", &IndexAlter_hook},
    TextAction{"aggregate", "create", &AggregateCreate_hook},
    TextAction{"aggregate", "alter", &AggregateAlter_hook},
    TextAction{"aggregate", "drop", &AggregateDrop_hook},
    TextAction{"integrity", "catalog", &IntegrityCatalogFailure_hook},
    TextAction{"integrity", "file", &IntegrityFileFailure_hook},
};

struct PolicyAction {
  std::string_view action;
  policy_hook_type* hook;
};

constexpr std::array kPolicyActions{
    PolicyAction{"create", &PolicyCreate_hook},
    PolicyAction{"alter", &PolicyAlter_hook},
    PolicyAction{"drop", &PolicyDrop_hook},
};

// The kinds have their own table because these hooks take a role's id as well as a name.
struct LockoutAction {
  std::string_view kind;
  role_lock_hook_type* hook;
};

constexpr std::array kLockoutActions{
    LockoutAction{"role", &RoleLockout_hook},
    LockoutAction{"role-unlock", &RoleUnlock_hook},
    LockoutAction{"profile", &RoleProfileLockout_hook},
    LockoutAction{"profile-unlock", &RoleProfileUnlock_hook},
    LockoutAction{"invalid-password", &RoleInvalidPasswordLockout_hook},
    LockoutAction{"invalid-password-unlock", &RoleInvalidPasswordAutoUnlock_hook},
    LockoutAction{"integrity-violation", &RoleIntegrityViolationLockout_hook},
};

// Walks the table for the row that matches both verb and action. For "index reindex-table t" it
// passes over the other rows, then calls TableReindex_hook with "t". An action that no row of the
// verb has falls out of the loop into the usage error.
void run_text_action(std::string_view verb, const Args& args, std::string_view usage) {
  expect_arg_count(args, 2, 2, usage);
  for (const TextAction& a : kTextActions) {
    if (a.verb != verb || !args[0].is_word(a.action)) continue;
    // Integrity failures are announced without this check, unlike the other verbs. It comes before
    // the hook test, so the outcome in an aborted block does not depend on whether a hook is
    // installed.
    if (verb != "integrity") refuse_in_aborted_block();
    // With no hook installed the command succeeds and does nothing.
    if (*a.hook != nullptr) (*a.hook)(args[1].c_str());
    return;
  }
  usage_error(usage);
}

constexpr std::string_view kQueryUsage = "query select|insert|update|delete|truncate TEXT";
constexpr std::string_view kFunctionUsage = "function create|alter|drop TEXT";
constexpr std::string_view kIndexUsage = "index create|create-unique|reindex|reindex-table|drop|alter TEXT";
constexpr std::string_view kAggregateUsage = "aggregate create|alter|drop TEXT";
constexpr std::string_view kIntegrityUsage = "integrity catalog DB | file PATH";
constexpr std::string_view kPolicyUsage = "policy create|alter|drop TEXT TABLE";
constexpr std::string_view kLockoutUsage =
    "lockout role|role-unlock|profile|profile-unlock|invalid-password|invalid-password-unlock|integrity-violation ID "
    "NAME";

// Works like run_text_action, but its hooks take two strings, the text and then the table, so it
// needs its own table and loop. The aborted-block check runs only once the action is known, which
// leaves a misspelt action a usage error.
void run_policy(const Args& args) {
  expect_arg_count(args, 3, 3, kPolicyUsage);
  for (const PolicyAction& a : kPolicyActions) {
    if (!args[0].is_word(a.action)) continue;
    refuse_in_aborted_block();
    if (*a.hook != nullptr) (*a.hook)(args[1].c_str(), args[2].c_str());
    return;
  }
  usage_error(kPolicyUsage);
}

void run_lockout(const Args& args) {
  expect_arg_count(args, 3, 3, kLockoutUsage);
  // The id is parsed before the kind is looked up. A malformed id and an unknown kind give the
  // same usage error, and no hook has run by then.
  const Oid id = oid_arg(args, 1, kLockoutUsage);
  for (const LockoutAction& a : kLockoutActions) {
    if (!args[0].is_word(a.kind)) continue;
    // There is no refuse_in_aborted_block call on this path, so a lockout can be announced inside
    // an aborted block too.
    if (*a.hook != nullptr) (*a.hook)(id, args[2].c_str());
    return;
  }
  usage_error(kLockoutUsage);
}

// The registry keeps pointers into this array, so it must have static storage. The lambdas capture
// nothing, which lets them convert to the plain function pointer of SessionCommand; each one binds
// the verb that run_text_action searches for.
const SessionCommand kCommands[] = {
    {"query", [](const Args& a) { run_text_action("query", a, kQueryUsage); }, kQueryUsage},
    {"function", [](const Args& a) { run_text_action("function", a, kFunctionUsage); }, kFunctionUsage},
    {"index", [](const Args& a) { run_text_action("index", a, kIndexUsage); }, kIndexUsage},
    {"aggregate", [](const Args& a) { run_text_action("aggregate", a, kAggregateUsage); }, kAggregateUsage},
    {"integrity", [](const Args& a) { run_text_action("integrity", a, kIntegrityUsage); }, kIntegrityUsage},
    {"policy", run_policy, kPolicyUsage},
    {"lockout", run_lockout, kLockoutUsage},
};

// Stays below kCommands, because initialization within a file follows the order of definition.
const bool registered = (register_session_commands(kCommands), true);

}  // namespace
}  // namespace hostsim::sql
