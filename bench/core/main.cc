// The core suite: runs every benchmark, then the ratios of ours to raw OpenSSL.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "aead_ratios.h"

int main(int argc, char** argv) {
  // Repetitions of ours and of the reference take turns, so that a slow spell of the
  // machine hits both alike. A flag on the command line still overrides this.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  // Without colours: their escape codes would otherwise precede the RATIO lines.
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  brisdal::bench::PrintAEADRatios();
  return 0;
}
