// Replay window cost per record: in order (the common case), and slightly reordered.
#include <benchmark/benchmark.h>

#include "core/replay/window.h"

namespace brisdal::bench {
namespace {

void BM_CheckAndMarkInOrder(benchmark::State& state) {
  replay::Window window(0);
  uint64_t sequence = 0;
  for (auto _ : state) benchmark::DoNotOptimize(window.CheckAndMark(1, sequence++));
}

// Pairs swapped: 1, 0, 3, 2, ... as two paths of unequal delay deliver them.
void BM_CheckAndMarkReordered(benchmark::State& state) {
  replay::Window window(0);
  uint64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(window.CheckAndMark(1, i ^ 1));
    i++;
  }
}

}  // namespace

BENCHMARK(BM_CheckAndMarkInOrder);
BENCHMARK(BM_CheckAndMarkReordered);

}  // namespace brisdal::bench
