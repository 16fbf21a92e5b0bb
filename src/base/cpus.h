// How many CPUs this process may run on right now, which is less than the machine has
// when it is pinned (an affinity set at start or later, by the process or from
// outside): work spread over threads is sized from it.
//
// Thread-safety: any thread. Costs a system call; callers that ask often keep the
// answer for a while.
#pragma once

#include <cstddef>

namespace brisdal {

// The calling thread's CPUs (on Windows the process's); at least 1. When the platform
// cannot say, the machine's count.
size_t AllowedCpuCount();

}  // namespace brisdal
