// Errors from OpenSSL calls: the library reports failures on a per-thread queue.
#pragma once

#include <string_view>

#include "base/error.h"

namespace brisdal::keys {

// A new error "<what>: <reason of the thread's latest OpenSSL error>" ("failed" when
// the queue is empty). Empties the thread's queue, so no stale entry is blamed later.
Error OpenSSLError(std::string_view what);

}  // namespace brisdal::keys
