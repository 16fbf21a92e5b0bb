// Counts every heap allocation of the process (the global operator new is replaced in
// alloc_counter.cc), so a benchmark can report allocations per operation.
#pragma once

#include <cstdint>

namespace brisdal::bench {

uint64_t AllocationCount();

}  // namespace brisdal::bench
