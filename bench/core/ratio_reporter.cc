/*
 * Collects the least CPU time per benchmark while the console table prints as usual, then turns
 * two of those times into a RATIO line. PrintRatio therefore has to follow the run.
 */
#include "ratio_reporter.h"

#include <cstdio>

namespace brisdal::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Skips aggregates such as mean and median, and failed runs.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    // Without the repetition suffix, so that every repetition counts under one name.
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    // Given in the benchmark's own time unit, so both sides of a ratio must use the same one.
    const double time = run.GetAdjustedCPUTime();
    auto it = best_.find(name);
    if (it == best_.end() || time < it->second) best_[name] = time;
  }
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::PrintRatio(const std::string& name, const std::string& ours,
                               const std::string& reference) const {
  auto our_time = best_.find(ours);
  auto reference_time = best_.find(reference);
  if (our_time == best_.end() || reference_time == best_.end() || our_time->second <= 0) {
    std::printf("RATIO %s missing\n", name.c_str());
    return;
  }
  // Reference 6 ms and ours 4 ms print 1.500.
  std::printf("RATIO %s %.3f\n", name.c_str(), reference_time->second / our_time->second);
}

}  // namespace brisdal::bench
