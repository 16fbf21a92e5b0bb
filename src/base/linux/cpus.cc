#include <sched.h>

#include <thread>

#include "base/cpus.h"

namespace brisdal {

size_t AllowedCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The fixed set covers 1,024 CPUs; a larger machine fails here and counts them all.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
}

}  // namespace brisdal
