// The filter's SQL functions as a session calls them, in process: the module is loaded by the
// host's script command and every call goes through the host's select. The reference is a
// function of the same module that does nothing, so the difference is the functions' own cost.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings.hpp"
#include "host/memory.h"
#include "norv/audit/filter/file_access.hpp"
#include "scenario/args.hpp"
#include "session/client.hpp"
#include "session/commands.hpp"
#include "sql/session_seam.hpp"
#include "testing/in_process.hpp"

namespace {

int client_reader = -1;
MemoryContext per_command = nullptr;

// One session command between the host's command edges; false when it raised ERROR.
bool run(std::string_view line) {
  auto args = hostsim::parse_args(line);
  if (!args) return false;
  const std::string name = (*args)[0].text;
  args->erase(args->begin());
  const hostsim::SessionCommand* command = hostsim::find_session_command(name);
  if (command == nullptr) return false;
  CurrentMemoryContext = per_command;
  hostsim::sql::command_begin();
  const auto error = hostsim::testing::catch_error([&] { command->run(*args); });
  if (error) {
    hostsim::sql::command_failed();
  } else {
    hostsim::sql::command_end();
  }
  CurrentMemoryContext = TopMemoryContext;
  MemoryContextReset(per_command);
  // What the client would read, and the host's record of every report, are dropped.
  char sink[65536];
  while (::recv(client_reader, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  hostsim::testing::take_reports();
  return !error;
}

bool set_up(const std::filesystem::path& dir) {
  hostsim::testing::init_process();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  client_reader = fds[0];
  hostsim::attach_client(fds[1]);
  hostsim::set_client_authenticated(true);
  hostsim::sql::login("postgres", nullptr);
  per_command = AllocSetContextCreateInternal(TopMemoryContext, "bench command", ALLOCSET_DEFAULT_SIZES);

  std::filesystem::create_directories(dir);
  hostsim::set_data_dir(dir.string());
  std::ofstream(dir / "norv_audit.toml") << "use_importance = false\n[events]\nrole = true\n[importance]\nhigh = true\n";
  return run("script '" FUNCTIONS_SQL "' '" FIXTURE_MODULE "'") && run("script '" FIXTURE_SQL "' '" FIXTURE_MODULE "'");
}

void calls(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    if (!run(line)) state.SkipWithError("the call failed");
  }
}

void BM_NoOpFunction(benchmark::State& state) { calls(state, "select filter_fixture_release_write_lock"); }
void BM_Show(benchmark::State& state) { calls(state, "select norv_audit_config_show"); }
void BM_Enable(benchmark::State& state) { calls(state, "select norv_audit_config_enable 'grant'"); }

void BM_Toggle(benchmark::State& state) {
  bool to_importance = true;
  for (auto _ : state) {
    if (!run(to_importance ? "select norv_audit_config_toggle 'importance'" : "select norv_audit_config_toggle 'events'")) {
      state.SkipWithError("the call failed");
    }
    to_importance = !to_importance;
  }
}

// The file's part of a change: lock, read, rewrite in place, unlock.
void BM_FileRewriteOnly(benchmark::State& state) {
  using namespace norv::audit::toml_config;
  for (auto _ : state) {
    auto file = lock_config_file();
    auto record = config_fetch_locked(*file);
    if (!record || !config_store_locked(*file, *record)) state.SkipWithError("the rewrite failed");
  }
}

BENCHMARK(BM_NoOpFunction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Show)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Enable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Toggle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileRewriteOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() / ("norv_functions_bench_" + std::to_string(::getpid()));
  if (!set_up(dir)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
