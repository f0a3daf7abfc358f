#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "norv/audit/capture/catalog_names.hpp"
#include "norv/audit/capture/query_text.hpp"
#include "norv/audit/capture/utility_choice.hpp"
#include "norv/audit/events/push.hpp"
#include "norv/audit/hooks/record.hpp"
#include "norv/audit/hooks/saved_hook.hpp"
#include "norv/audit/hooks/statement_hooks.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "norv/host_bindings/palloc.hpp"
#include "norv/panic_handler/entry_point.hpp"

namespace norv::audit::process_utility {
namespace {
using namespace events;
using bindings::host_call;

// The event of a statement from before it runs until after it has returned. The statement may
// end in an ERROR that long-jumps past this hook, so the event is held in one block of the
// host's current memory context, which the host's error recovery frees, with its texts right
// after it; nothing in it has a destructor to skip.
struct PreparedEvent {
  Choice choice;
  Timestamp timestamp;
  std::size_t text_size;
  std::size_t user_size;
  bool has_user;

  char* text() { return reinterpret_cast<char*>(this + 1); }
  char* user() { return text() + text_size; }
};
static_assert(std::is_trivially_destructible_v<PreparedEvent>);

// Text, user and time are taken before the statement runs: the event names who started it and
// when.
PreparedEvent* prepare(Choice choice, const char* source) {
  std::string text = recorded_text(source);
  OptionalText user = helpers::get_user_name();
  Timestamp timestamp = hooks::current_time();
  const std::size_t user_size = user ? user->size() : 0;
  void* block =
      bindings::palloc::MemoryContextAllocator::current().allocate(sizeof(PreparedEvent) + text.size() + user_size, false);
  auto* prepared = new (block) PreparedEvent{choice, timestamp, text.size(), user_size, user.has_value()};
  std::memcpy(prepared->text(), text.data(), text.size());
  if (user) std::memcpy(prepared->user(), user->data(), user_size);
  return prepared;
}

// A statement that returned but left the transaction aborted did not happen; its event is
// dropped. The block goes either way.
void queue_unless_aborted(PreparedEvent* prepared) {
  std::optional<Event> event;
  if (!host_call(IsAbortedTransactionBlockState)) {
    OptionalText user;
    if (prepared->has_user) user.emplace(prepared->user(), prepared->user_size);
    event.emplace(prepared->choice.make(std::string(prepared->text(), prepared->text_size)), std::move(user),
                  prepared->timestamp);
  }
  host_call(pfree, prepared);
  if (event) push_event(std::move(*event));
}

}  // namespace

void process_utility_hook(PlannedStmt* statement, const char* source, bool read_only_tree,
                          ProcessUtilityContext context, ParamListInfo params, QueryEnvironment* query_env,
                          DestReceiver* dest, QueryCompletion* completion) {
  // This frame holds only trivially destructible values: the host calls below are left
  // unguarded on purpose, and the statement's own ERROR passes through here to the host
  // untouched.
  PreparedEvent* prepared = nullptr;
  if (!IsAbortedTransactionBlockState()) {
    Node* node = statement->utilityStmt;
    const LogStmtLevel level = GetCommandLogLevel(node);
    const NodeTag node_tag = nodeTag(node);
    const CommandTag command_tag = CreateCommandTag(node);
    if (const std::optional<Choice> choice = choose_event(level, node_tag, command_tag)) {
      const std::optional<PreparedEvent*> made =
          panic::guarded_entry<std::optional<PreparedEvent*>>(std::nullopt, [&] { return prepare(*choice, source); });
      if (!made) return;  // the host declined the failure's report: the statement does not run
      prepared = *made;
    }
  }
  if (auto previous = hooks::saved_hook<&ProcessUtility_hook>) {
    previous(statement, source, read_only_tree, context, params, query_env, dest, completion);
  } else {
    standard_ProcessUtility(statement, source, read_only_tree, context, params, query_env, dest, completion);
  }
  if (prepared != nullptr) panic::guarded_entry([&] { queue_unless_aborted(prepared); });
}

}  // namespace norv::audit::process_utility
