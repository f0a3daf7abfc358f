// Allocate+free of 1 KiB blocks in 1 to 16 forked processes at once: the queue arena (10 MiB
// asked, 8 MiB of 1 KiB blocks) against boost.interprocess's best-fit allocator guarded by its
// process-shared mutex over the same kind of mapping, and glibc malloc in one process.
// ns_per_op is the run's time divided by every process's allocate+free pairs together;
// sleeps_per_1000_ops counts how often the arena's lock reaches its 1 µs sleep.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>
#include <boost/interprocess/indexes/null_index.hpp>
#include <boost/interprocess/managed_external_buffer.hpp>
#include <boost/interprocess/mem_algo/rbtree_best_fit.hpp>
#include <boost/interprocess/sync/mutex_family.hpp>

#include "forked_run.hpp"
#include "norv/shmem_utils/allocator.hpp"
#include "sleep_count.hpp"

namespace {

namespace bi = boost::interprocess;
using norv::shmem::ShmemAlloc;

constexpr std::uint64_t kQueueMemory = 10485760;
constexpr std::uint64_t kMinimalBlock = 1024;
constexpr std::uint64_t kBlock = 1024;
constexpr std::uint64_t kOpsPerProcess = 100000;

class NorvArena {
 public:
  NorvArena() : arena_(ShmemAlloc::create(kQueueMemory, kMinimalBlock).value()) {}

  void* allocate() noexcept { return arena_.allocate({kBlock, 8}).ptr; }
  void deallocate(void* block) noexcept { arena_.deallocate(block, {kBlock, 8}); }

 private:
  ShmemAlloc arena_;
};

// The same number of bytes as the queue arena maps, in one shared anonymous mapping.
class BoostBestFit {
  using Segment = bi::basic_managed_external_buffer<char, bi::rbtree_best_fit<bi::mutex_family>, bi::null_index>;

 public:
  BoostBestFit() : segment_(bi::create_only, map(kMappedBytes), kMappedBytes) {}

  void* allocate() noexcept { return segment_.allocate(kBlock, std::nothrow); }
  void deallocate(void* block) noexcept { segment_.deallocate(block); }

 private:
  static constexpr std::uint64_t kMappedBytes = kQueueMemory + 17 * kMinimalBlock;

  static void* map(std::uint64_t bytes) {
    void* region = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) std::abort();
    return region;
  }

  Segment segment_;
};

struct GlibcMalloc {
  void* allocate() noexcept { return std::malloc(kBlock); }
  void deallocate(void* block) noexcept { std::free(block); }
};

// Made once for the whole run: the mappings are never removed.
template <class A>
A& shared_arena() {
  static A arena;
  return arena;
}

template <class A>
void AllocateFree(benchmark::State& state) {
  A& arena = shared_arena<A>();
  const int processes = static_cast<int>(state.range(0));
  double seconds = 0;
  norv::bench::reset_sleeps();
  for (auto _ : state) {
    const double run = norv::bench::run_forked(
        processes,
        [&](int) {
          for (std::uint64_t i = 0; i < kOpsPerProcess; ++i) {
            void* block = arena.allocate();
            if (block == nullptr) std::abort();
            benchmark::DoNotOptimize(block);
            arena.deallocate(block);
          }
        },
        [] {});
    state.SetIterationTime(run);
    seconds += run;
  }
  const double ops = double(state.iterations() * kOpsPerProcess * processes);
  state.SetItemsProcessed(state.iterations() * kOpsPerProcess * processes);
  state.counters["ns_per_op"] = seconds * 1e9 / ops;
  state.counters["sleeps_per_1000_ops"] = double(norv::bench::sleeps_since_reset()) * 1000 / ops;
}

void process_counts(benchmark::internal::Benchmark* bench) {
  bench->ArgName("processes")->Arg(1)->Arg(4)->Arg(8)->Arg(16);
  norv::bench::measured_runs(bench);
}

BENCHMARK_TEMPLATE(AllocateFree, NorvArena)->Apply(process_counts);
BENCHMARK_TEMPLATE(AllocateFree, BoostBestFit)->Apply(process_counts);
BENCHMARK_TEMPLATE(AllocateFree, GlibcMalloc)->ArgName("processes")->Arg(1)->Apply(norv::bench::measured_runs);

}  // namespace

BENCHMARK_MAIN();
