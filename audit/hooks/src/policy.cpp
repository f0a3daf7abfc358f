#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/hooks/record.hpp"
#include "text_rules.hpp"

namespace norv::audit::policy {
using namespace events;

// The query text is converted before the table name.
template <class Variant>
Event policy_event(const char* query, const char* table_name) {
  std::string text = hooks::query_text(query);
  std::string table = hooks::placeholder_text(table_name);
  return hooks::with_user(PolicyEvent{Variant{std::move(text), std::move(table)}});
}

void create_policy_hook(const char* query, const char* table_name) {
  hooks::record_and_chain<&PolicyCreate_hook>(
      [&] { return policy_event<events::policy::Create>(query, table_name); }, query, table_name);
}

void alter_policy_hook(const char* query, const char* table_name) {
  hooks::record_and_chain<&PolicyAlter_hook>(
      [&] { return policy_event<events::policy::Alter>(query, table_name); }, query, table_name);
}

void drop_policy_hook(const char* query, const char* table_name) {
  hooks::record_and_chain<&PolicyDrop_hook>(
      [&] { return policy_event<events::policy::Drop>(query, table_name); }, query, table_name);
}

}  // namespace norv::audit::policy
