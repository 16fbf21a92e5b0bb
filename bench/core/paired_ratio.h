// How fast ours runs next to a reference, robust against a busy machine.
//
// The two are timed in alternating short blocks, so that both meet the same machine
// (other builds, frequency changes), and the result is the median over blocks of
// reference time / our time: above 1 means ours is faster. A block that a preemption
// spoils is an outlier the median ignores.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace brisdal::bench {

template <class Ours, class Reference>
double PairedRatio(Ours&& ours, Reference&& reference, int blocks = 1001, int ops_per_block = 64) {
  using Clock = std::chrono::steady_clock;
  auto time = [ops_per_block](auto&& op) {
    const auto start = Clock::now();
    for (int i = 0; i < ops_per_block; i++) op();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> ratios;
  ratios.reserve(static_cast<size_t>(blocks));
  for (int b = 0; b < blocks; b++) {
    // Who goes first alternates too, so neither always meets the warmer cache.
    double ours_time = 0;
    double reference_time = 0;
    if (b % 2 == 0) {
      ours_time = time(ours);
      reference_time = time(reference);
    } else {
      reference_time = time(reference);
      ours_time = time(ours);
    }
    if (ours_time > 0) ratios.push_back(reference_time / ours_time);
  }
  if (ratios.empty()) return 0;
  auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  std::nth_element(ratios.begin(), middle, ratios.end());
  return *middle;
}

}  // namespace brisdal::bench
