// Console mode: the service's work in a foreground process, for development and tests.
//
// Thread-safety: one call per process.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "service/runtime.h"

namespace brisdal::service {

// Builds the runtime and serves until parent ends or SIGINT or SIGTERM arrives, then
// shuts down (restoring the host network) before it returns Serve's result: after an
// interrupt, the cancellation error. The stop signals must be blocked (BlockStopSignals).
Error runConsole(const Context& parent, const std::string& pipe, const std::string& ca_file, RuntimeParts parts);

}  // namespace brisdal::service
