// The session command "fire HOOK ARGS...": calls a hook variable with exactly the arguments the
// script gives (NULL texts, empty texts, any bytes, object ids up to 4294967295). A hook
// without a value does nothing.
#include <array>
#include <cstdint>
#include <string_view>

#include "host/hooks.h"
#include "host/memory.h"
#include "session/commands.hpp"
#include "sql/statement_tags.hpp"
#include "sql/utility.hpp"

namespace hostsim {
namespace {

// Pairs a script name with the address of a hook variable, not its current value, so a hook
// installed after these tables were built is still seen when the command runs.
template <class Hook>
struct Named {
  std::string_view name;
  Hook* variable;
};

// Hooks are grouped by signature, and each table has one branch in fire. These take a single text.
const std::array<Named<text_action_hook_type>, 20> text_hooks{{
    {"IntegrityCatalogFailure_hook", &IntegrityCatalogFailure_hook},
    {"IntegrityFileFailure_hook", &IntegrityFileFailure_hook},
    {"DmlSelect_hook", &DmlSelect_hook},
    {"DmlInsert_hook", &DmlInsert_hook},
    {"DmlUpdate_hook", &DmlUpdate_hook},
    {"DmlDelete_hook", &DmlDelete_hook},
    {"DmlTruncate_hook", &DmlTruncate_hook},
    {"SessionSet_hook", &SessionSet_hook},
    {"FunctionCreate_hook", &FunctionCreate_hook},
    {"FunctionAlter_hook", &FunctionAlter_hook},
    {"FunctionDrop_hook", &FunctionDrop_hook},
    {"IndexCreateUnique_hook", &IndexCreateUnique_hook},
    {"IndexCreate_hook", &IndexCreate_hook},
    {"IndexReindex_hook", &IndexReindex_hook},
    {"TableReindex_hook", &TableReindex_hook},
    {"IndexDrop_hook", &IndexDrop_hook},
    {"IndexAlter_hook", &IndexAlter_hook},
    {"AggregateCreate_hook", &AggregateCreate_hook},
    {"AggregateAlter_hook", &AggregateAlter_hook},
    {"AggregateDrop_hook", &AggregateDrop_hook},
}};

const std::array<Named<policy_hook_type>, 3> policy_hooks{{
    {"PolicyCreate_hook", &PolicyCreate_hook},
    {"PolicyAlter_hook", &PolicyAlter_hook},
    {"PolicyDrop_hook", &PolicyDrop_hook},
}};

const std::array<Named<role_lock_hook_type>, 7> role_hooks{{
    {"RoleLockout_hook", &RoleLockout_hook},
    {"RoleUnlock_hook", &RoleUnlock_hook},
    {"RoleProfileLockout_hook", &RoleProfileLockout_hook},
    {"RoleProfileUnlock_hook", &RoleProfileUnlock_hook},
    {"RoleInvalidPasswordLockout_hook", &RoleInvalidPasswordLockout_hook},
    {"RoleInvalidPasswordAutoUnlock_hook", &RoleInvalidPasswordAutoUnlock_hook},
    {"RoleIntegrityViolationLockout_hook", &RoleIntegrityViolationLockout_hook},
}};

const std::array<Named<server_state_hook_type>, 2> state_hooks{{
    {"ServerStop_hook", &ServerStop_hook},
    {"ServerRecovery_hook", &ServerRecovery_hook},
}};

const std::array<Named<session_pointer_hook_type>, 2> pointer_hooks{{
    {"SessionReset_hook", &SessionReset_hook},
    {"DiscardAll_hook", &DiscardAll_hook},
}};

// Exact, case-sensitive match. Null means the name is not in this table; a known hook that is not
// installed still gives a non-null address, whose target is null.
template <class Hook, std::size_t N>
Hook* find(const std::array<Named<Hook>, N>& hooks, std::string_view name) {
  for (const auto& hook : hooks) {
    if (hook.name == name) return hook.variable;
  }
  return nullptr;
}

// A pointer-sized argument: NULL or a number.
void* pointer_arg(const Args& args, std::size_t index, std::string_view usage) {
  if (args[index].is_null) return nullptr;
  auto value = args[index].as_int();
  if (!value) usage_error(usage);
  // The number itself becomes the address: 16 gives the pointer 0x10, not a pointer to a stored
  // 16. The dereference relies on usage_error not returning.
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(*value));
}

// Copies into palloc memory with one extra byte for the terminator: "abc" takes 4 bytes, an empty
// text 1. NULL stays a null pointer, so a hook can tell it from empty. A zero byte inside the text
// is copied too, but ends it for a reader of C strings.
char* port_text(const Value& value) {
  if (value.is_null) return nullptr;
  auto* copy = static_cast<char*>(palloc(value.text.size() + 1));
  value.text.copy(copy, value.text.size());
  copy[value.text.size()] = '\0';
  return copy;
}

// "NULL STATUS" passes no Port at all, which the host itself never does.
void fire_client_authentication(const Args& args, std::string_view usage) {
  const bool no_port = args.size() == 3 && args[1].is_null;
  // Counts include the hook name at index 0: six are the name, four texts and the status. Three
  // arguments without NULL at index 1 fail here.
  if (!no_port) expect_arg_count(args, 6, 6, usage);
  // The status is last in both forms, at index 2 or 5.
  int status = int32_arg(args, args.size() - 1, usage);
  // The arguments are checked before this test, so a malformed command is refused even when no
  // hook is installed.
  if (ClientAuthentication_hook == nullptr) return;
  if (no_port) {
    ClientAuthentication_hook(nullptr, status);
    return;
  }
  auto* port = static_cast<Port*>(palloc0(sizeof(Port)));
  // No socket stands behind this Port, and 0 would be a valid descriptor.
  port->sock = -1;
  port->user_name = port_text(args[1]);
  port->database_name = port_text(args[2]);
  port->remote_host = port_text(args[3]);
  port->remote_port = port_text(args[4]);
  ClientAuthentication_hook(port, status);
}

void fire_object_access(const Args& args, std::string_view usage) {
  expect_arg_count(args, 6, 6, usage);
  auto access = static_cast<ObjectAccessType>(int32_arg(args, 1, usage));
  Oid class_id = oid_arg(args, 2, usage);
  Oid object_id = oid_arg(args, 3, usage);
  int sub_id = int32_arg(args, 4, usage);
  void* extra = pointer_arg(args, 5, usage);
  if (object_access_hook != nullptr) object_access_hook(access, class_id, object_id, sub_id, extra);
}

// The planned statement carries a parse node of the given tags, running as the host's own
// statements do, so that the hook can classify it and pass it on to the standard processor.
// Outcomes and procedures are the utility command's.
void fire_process_utility(const Args& args, std::string_view usage) {
  expect_arg_count(args, 3, 5, usage);
  // A NULL or unknown tag name leaves node empty, which is a usage error.
  const auto node = args[2].is_null ? std::nullopt : sql::node_tag_by_name(args[2].text);
  if (!node) usage_error(usage);
  CommandTag command = node->default_command;
  std::size_t next = 3;
  // The command tag is optional, so the text at index 3 is tried as one first. If it is no known
  // tag, next stays 3 and the same argument is read as the context: "QUERY NODE_TAG 1" keeps the
  // node's default command and passes context 1.
  if (next < args.size() && !args[next].is_null) {
    if (const auto tag = sql::command_tag_by_name(args[next].text)) {
      command = *tag;
      ++next;
    }
  }
  auto context = PROCESS_UTILITY_TOPLEVEL;
  if (next < args.size()) context = static_cast<ProcessUtilityContext>(int32_arg(args, next++, usage));
  // Leftovers are refused: with a number at index 3 and another argument behind it, next is 4
  // while the size is 5.
  if (next != args.size()) usage_error(usage);
  // Without a hook the statement is not run at all, not even by the standard processor.
  if (ProcessUtility_hook == nullptr) return;
  sql::process_utility(sql::make_statement(node->tag, command), args[1].c_str(), context);
}

constexpr std::string_view fire_usage =
    "fire HOOK ARGS... (texts and NULL; ServerStop_hook MODE; RoleLockout_hook OID NAME; "
    "PolicyCreate_hook QUERY TABLE; SessionReset_hook POINTER; ClientAuthentication_hook USER DB HOST PORT "
    "STATUS or NULL STATUS; object_access_hook ACCESS CLASS OBJECT SUB POINTER; "
    "ProcessUtility_hook QUERY NODE_TAG [COMMAND_TAG] [CONTEXT])";

// The name selects a table or one of the single hooks. Each branch checks the count and converts
// the arguments before it looks at the hook variable, so usage errors do not depend on which
// modules are loaded.
void fire(const Args& args) {
  if (args.empty() || args[0].is_null) usage_error(fire_usage);
  std::string_view name = args[0].text;
  if (auto* hook = find(text_hooks, name)) {
    expect_arg_count(args, 2, 2, fire_usage);
    if (*hook != nullptr) (*hook)(args[1].c_str());
  } else if (auto* policy = find(policy_hooks, name)) {
    expect_arg_count(args, 3, 3, fire_usage);
    if (*policy != nullptr) (*policy)(args[1].c_str(), args[2].c_str());
  } else if (auto* role = find(role_hooks, name)) {
    expect_arg_count(args, 3, 3, fire_usage);
    Oid id = oid_arg(args, 1, fire_usage);
    if (*role != nullptr) (*role)(id, args[2].c_str());
  } else if (auto* state = find(state_hooks, name)) {
    expect_arg_count(args, 2, 2, fire_usage);
    int value = int32_arg(args, 1, fire_usage);
    if (*state != nullptr) (*state)(value);
  } else if (auto* pointer = find(pointer_hooks, name)) {
    expect_arg_count(args, 2, 2, fire_usage);
    void* value = pointer_arg(args, 1, fire_usage);
    if (*pointer != nullptr) (*pointer)(value);
  } else if (name == "ServerStart_hook") {
    // The count of one is the hook name alone.
    expect_arg_count(args, 1, 1, fire_usage);
    if (ServerStart_hook != nullptr) ServerStart_hook();
  } else if (name == "ClientAuthentication_hook") {
    fire_client_authentication(args, fire_usage);
  } else if (name == "object_access_hook") {
    fire_object_access(args, fire_usage);
  } else if (name == "ProcessUtility_hook") {
    fire_process_utility(args, fire_usage);
  } else {
    usage_error(fire_usage);
  }
}

constexpr SessionCommand commands[] = {{"fire", fire, fire_usage}};
// The comma expression yields true after the call, so initializing this constant is what registers
// the command, during static initialization.
const bool registered = (register_session_commands(commands), true);

}  // namespace
}  // namespace hostsim
