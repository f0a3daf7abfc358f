// What the utility hook adds to a statement, against a hook that only hands the statement on
// to the standard processing: for a statement that no rule selects (only the host's
// classification and the decision) and for a selected one (its text, user, time and queued
// event). The queue is drained outside the timed part.
#include <benchmark/benchmark.h>

#include "host/memory.h"
#include "host/utility.h"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/hooks/statement_hooks.hpp"
#include "norv/core/failure.hpp"
#include "sql/catalog_state.hpp"
#include "sql/users.hpp"
#include "testing/in_process.hpp"

namespace {

constexpr const char* kSource = "GRANT SELECT ON orders TO reporting";

void chain_only(PlannedStmt* statement, const char* source, bool read_only_tree, ProcessUtilityContext context,
                ParamListInfo params, QueryEnvironment* query_env, DestReceiver* dest, QueryCompletion* completion) {
  standard_ProcessUtility(statement, source, read_only_tree, context, params, query_env, dest, completion);
}

void set_up() {
  static const bool ready = [] {
    hostsim::testing::init_process();
    hostsim::sql::set_session_user(hostsim::sql::kBootstrapSuperuserId);
    namespace events = norv::audit::events;
    norv::check(events::create_queue_allocator(10485760).has_value(), "queue arena");
    norv::check(events::create_event_queue(1000).has_value(), "event queue");
    events::set_consumer_running(true);
    return true;
  }();
  benchmark::DoNotOptimize(ready);
}

// A parse node the host did not make: the standard processing returns at once, so what is
// measured is the hook around it.
template <ProcessUtility_hook_type Hook>
void BM_Statement(benchmark::State& state) {
  set_up();
  Node node{static_cast<NodeTag>(state.range(0))};
  PlannedStmt planned{};
  planned.type = T_PlannedStmt;
  planned.utilityStmt = &node;
  QueryCompletion completion{};
  std::size_t queued = 0;
  for (auto _ : state) {
    Hook(&planned, kSource, false, PROCESS_UTILITY_TOPLEVEL, nullptr, nullptr, nullptr, &completion);
    if (++queued == 512) {
      state.PauseTiming();
      while (norv::audit::events::take_event()) {
      }
      queued = 0;
      state.ResumeTiming();
    }
  }
  while (norv::audit::events::take_event()) {
  }
}

void statements(benchmark::internal::Benchmark* b) {
  b->ArgName("node")->Arg(T_CreateStmt)->Arg(T_GrantStmt);
}

BENCHMARK(BM_Statement<chain_only>)->Apply(statements);
BENCHMARK(BM_Statement<norv::audit::process_utility::process_utility_hook>)->Apply(statements);

}  // namespace

BENCHMARK_MAIN();
