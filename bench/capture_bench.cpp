// The text work of the utility hook for a selected statement, against a plain copy of the
// source text (what any hook that keeps the text must do at least), and the decision alone
// (all that a statement that no rule selects costs besides the host's classification).
#include <benchmark/benchmark.h>

#include <string>

#include "host/utility.h"
#include "norv/audit/capture/query_text.hpp"
#include "norv/audit/capture/utility_choice.hpp"

namespace {

std::string statement(std::size_t length) {
  std::string text = "CREATE ROLE Reporting_Äöü LOGIN IN ROLE readers PASSWORD 'S3cret' VALID UNTIL 'infinity' -- ";
  while (text.size() < length) text += "Padding Text ";
  text.resize(length);
  return text;
}

void BM_SourceCopy(benchmark::State& state) {
  const std::string source = statement(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string copy(source.c_str());
    benchmark::DoNotOptimize(copy);
  }
}

void BM_RecordedText(benchmark::State& state) {
  const std::string source = statement(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = norv::audit::process_utility::owned_query_string_with_password_redacted(source, 1024);
    benchmark::DoNotOptimize(text);
  }
}

void BM_RecordedAsciiText(benchmark::State& state) {
  std::string source = statement(static_cast<std::size_t>(state.range(0)));
  source.replace(source.find("Äöü"), 6, "AOU");
  for (auto _ : state) {
    std::string text = norv::audit::process_utility::owned_query_string_with_password_redacted(source, 1024);
    benchmark::DoNotOptimize(text);
  }
}

void BM_RecordedTextWithoutPassword(benchmark::State& state) {
  std::string source = statement(static_cast<std::size_t>(state.range(0)));
  source.replace(source.find("PASSWORD"), 8, "PASSWARD");
  for (auto _ : state) {
    std::string text = norv::audit::process_utility::owned_query_string(source, 1024);
    benchmark::DoNotOptimize(text);
  }
}

void BM_ChooseEvent(benchmark::State& state) {
  // The last rule and a statement that no rule takes walk the whole table.
  const int nodes[] = {T_CreateRoleStmt, T_VariableSetStmt, T_CreateStmt};
  const int levels[] = {LOGSTMT_DDL, LOGSTMT_ALL, LOGSTMT_DDL};
  const int tags[] = {CMDTAG_CREATE_ROLE, CMDTAG_SET, CMDTAG_CREATE_TABLE};
  const auto i = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto choice = norv::audit::process_utility::choose_event(levels[i], nodes[i], tags[i]);
    benchmark::DoNotOptimize(choice);
  }
}

}  // namespace

BENCHMARK(BM_SourceCopy)->Arg(100)->Arg(1024);
BENCHMARK(BM_RecordedText)->Arg(100)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_RecordedAsciiText)->Arg(100)->Arg(1024);
BENCHMARK(BM_RecordedTextWithoutPassword)->Arg(100)->Arg(1024);
BENCHMARK(BM_ChooseEvent)->DenseRange(0, 2);
BENCHMARK_MAIN();
