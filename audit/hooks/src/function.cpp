/*
 * Records function and aggregate statements through the shared query-text template, which is given
 * the host variable, event class and variant of each. Event types are reached through the alias
 * ev, because the events namespace has its own function and aggregate namespaces.
 */
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "query_text_hook.hpp"

namespace norv::audit::function {
using hooks::record_query_text;
namespace ev = events;

void create_function_hook(const char* query) {
  record_query_text<&FunctionCreate_hook, ev::FunctionEvent, ev::function::Create>(query);
}
void alter_function_hook(const char* query) {
  record_query_text<&FunctionAlter_hook, ev::FunctionEvent, ev::function::Alter>(query);
}
void drop_function_hook(const char* query) {
  record_query_text<&FunctionDrop_hook, ev::FunctionEvent, ev::function::Drop>(query);
}

namespace aggregate {

// AggregateEvent has its own "aggregate" switch and level: low, where functions are medium.
void create_aggregate_hook(const char* query) {
  record_query_text<&AggregateCreate_hook, ev::AggregateEvent, ev::aggregate::Create>(query);
}
void alter_aggregate_hook(const char* query) {
  record_query_text<&AggregateAlter_hook, ev::AggregateEvent, ev::aggregate::Alter>(query);
}
void drop_aggregate_hook(const char* query) {
  record_query_text<&AggregateDrop_hook, ev::AggregateEvent, ev::aggregate::Drop>(query);
}

}  // namespace aggregate
}  // namespace norv::audit::function
