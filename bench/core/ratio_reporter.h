// Console reporter that remembers each benchmark's best CPU time per iteration, so that
// a suite can end with "RATIO <name> <value>" lines comparing ours against a reference
// measured in the same run. CPU time, not wall time: on a shared machine the wall
// clock mostly measures the neighbours.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace brisdal::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Without colours: their escape codes would otherwise precede the RATIO lines.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override;

  // Prints "RATIO <name> <reference time / our time>": above 1 means ours is faster.
  // Both are full benchmark names ("BM_Seal/1400"); the best repetition of each counts,
  // which shrugs off interference from other work on the machine.
  void PrintRatio(const std::string& name, const std::string& ours,
                  const std::string& reference) const;

 private:
  std::map<std::string, double> best_;  // benchmark name -> least CPU time per iteration
};

}  // namespace brisdal::bench
