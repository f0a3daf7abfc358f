#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/hooks/record.hpp"
#include "text_rules.hpp"

namespace norv::audit::function {
using namespace events;

void create_function_hook(const char* query) {
  hooks::record_and_chain<&FunctionCreate_hook>(
      [&] { return hooks::with_user(FunctionEvent{events::function::Create{hooks::placeholder_text(query)}}); },
      query);
}

void alter_function_hook(const char* query) {
  hooks::record_and_chain<&FunctionAlter_hook>(
      [&] { return hooks::with_user(FunctionEvent{events::function::Alter{hooks::placeholder_text(query)}}); }, query);
}

void drop_function_hook(const char* query) {
  hooks::record_and_chain<&FunctionDrop_hook>(
      [&] { return hooks::with_user(FunctionEvent{events::function::Drop{hooks::placeholder_text(query)}}); }, query);
}

namespace aggregate {

void create_aggregate_hook(const char* query) {
  hooks::record_and_chain<&AggregateCreate_hook>(
      [&] { return hooks::with_user(AggregateEvent{events::aggregate::Create{hooks::placeholder_text(query)}}); },
      query);
}

void alter_aggregate_hook(const char* query) {
  hooks::record_and_chain<&AggregateAlter_hook>(
      [&] { return hooks::with_user(AggregateEvent{events::aggregate::Alter{hooks::placeholder_text(query)}}); },
      query);
}

void drop_aggregate_hook(const char* query) {
  hooks::record_and_chain<&AggregateDrop_hook>(
      [&] { return hooks::with_user(AggregateEvent{events::aggregate::Drop{hooks::placeholder_text(query)}}); },
      query);
}

}  // namespace aggregate
}  // namespace norv::audit::function
