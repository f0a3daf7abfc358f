// Allocate+free of one 1 KiB block in the queue arena's shape (8 MiB of data, 1 KiB minimal
// blocks), empty and with its first half taken, against glibc malloc/free.
#include <cstdint>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "norv/shmem_utils/allocator.hpp"

namespace {

using norv::shmem::ShmemAlloc;

constexpr std::uint64_t kDataArea = 8388608;
constexpr std::uint64_t kBlock = 1024;
constexpr norv::alloc::Layout kLayout{kBlock, 8};

ShmemAlloc new_arena(std::uint64_t blocks_taken) {
  ShmemAlloc arena = ShmemAlloc::create(kDataArea, kBlock).value();
  for (std::uint64_t i = 0; i < blocks_taken; ++i) {
    if (!arena.allocate(kLayout)) std::abort();
  }
  return arena;
}

// Arenas are never unmapped, so each shape is made once for the whole run.
void ArenaAllocateFree(benchmark::State& state, ShmemAlloc& arena) {
  for (auto _ : state) {
    norv::alloc::Block block = arena.allocate(kLayout);
    benchmark::DoNotOptimize(block.ptr);
    arena.deallocate(block.ptr, kLayout);
  }
  state.SetItemsProcessed(state.iterations());
}

void ArenaEmpty(benchmark::State& state) {
  static ShmemAlloc arena = new_arena(0);
  ArenaAllocateFree(state, arena);
}

void ArenaHalfFull(benchmark::State& state) {
  static ShmemAlloc arena = new_arena(kDataArea / kBlock / 2);
  ArenaAllocateFree(state, arena);
}

void MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(kBlock);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ArenaEmpty);
BENCHMARK(ArenaHalfFull);
BENCHMARK(MallocFree);

}  // namespace

BENCHMARK_MAIN();
