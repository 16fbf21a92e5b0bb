// Padding cost per record for a full-size tunnel packet and a small one, default policy.
#include <benchmark/benchmark.h>

#include "core/session/padding.h"

namespace brisdal::bench {
namespace {

void BM_BuildPadding(benchmark::State& state) {
  const session::PaddingPolicy policy = session::DefaultPaddingPolicy();
  const auto payload = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    auto padding = session::buildPadding(policy, 1280, payload);
    benchmark::DoNotOptimize(padding);
  }
}

}  // namespace

BENCHMARK(BM_BuildPadding)->Arg(100)->Arg(1200);

}  // namespace brisdal::bench
