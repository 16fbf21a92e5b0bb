// ProbeHello: is the service answering on its control socket? Connects (at most
// connect_limit), sends the hello request and reads one line back (at most io_limit
// for both), which must be a JSON object with a non-empty "type" (the service answers
// with its status snapshot).
//
// Errors: the connect and I/O failures; "pipe hello parse: %w (%s)" (the raw line);
// "pipe hello empty type"; a line longer than 1 MiB is refused. Thread-safety: no state.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace brisdal::service {

Error ProbeHello(const std::string& socket_path, std::chrono::milliseconds connect_limit,
                 std::chrono::milliseconds io_limit);

}  // namespace brisdal::service
