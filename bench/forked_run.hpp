#pragma once

// Runs of forked worker processes that start together. Only the time from the start signal
// until the parent's own part is done counts, so forking and exiting stay outside the figures.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

namespace norv::bench {

// Every forked run is timed by hand, once per repetition; the median of three is the figure.
inline void measured_runs(benchmark::internal::Benchmark* bench) {
  bench->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

template <class T>
T* map_shared() {
  void* region = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) std::abort();
  return ::new (region) T{};
}

// Forks `workers` children that each run worker(index) once the start flag is raised, then
// runs parent() and waits for every child. Returns the seconds from the start flag until
// parent() returned and every child had finished its work.
template <class Worker, class Parent>
double run_forked(int workers, Worker worker, Parent parent) {
  struct Flags {
    std::atomic<bool> start;
    std::atomic<int> finished;
  };
  static Flags* flags = map_shared<Flags>();
  flags->start.store(false);
  flags->finished.store(0);
  std::vector<pid_t> children;
  for (int index = 0; index < workers; ++index) {
    pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      while (!flags->start.load(std::memory_order_acquire)) {
      }
      worker(index);
      flags->finished.fetch_add(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  auto begin = std::chrono::steady_clock::now();
  flags->start.store(true, std::memory_order_release);
  parent();
  while (flags->finished.load() != workers) {
  }
  auto end = std::chrono::steady_clock::now();
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  }
  return std::chrono::duration<double>(end - begin).count();
}

inline void pause_once() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace norv::bench
