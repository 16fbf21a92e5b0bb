// The core suite: runs every benchmark, then the ratios of ours to raw OpenSSL.
#include <benchmark/benchmark.h>

#include <vector>

#include "ratio_reporter.h"

int main(int argc, char** argv) {
  // Repetitions of ours and of the reference take turns, so that a slow spell of the
  // machine hits both alike. A flag on the command line still overrides this.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  brisdal::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("seal_1400", "BM_Seal/1400", "BM_SealRaw/1400");
  reporter.PrintRatio("open_1400", "BM_Open/1400", "BM_OpenRaw/1400");
  return 0;
}
