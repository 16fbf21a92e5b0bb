// The two local-time stamps the engine prints: the event log's
// "2025-03-07 14:05:09.042" (milliseconds truncated, not rounded) and the process
// log's line prefix "2025/03/07 14:05:09". Both show the instant in the local time
// zone, whatever offset the Time carries.
//
// Thread-safety: safe to call from any thread (the zone is read with localtime_r).
#pragma once

#include <string>

#include "base/time.h"

namespace brisdal {

std::string LocalTimestamp(Time t);
std::string LocalLogPrefix(Time t);

}  // namespace brisdal
