// How a running service ends, the same under every service manager: the runtime is shut
// down (the host network restored) and the outcome becomes the exit code the service
// manager records, with the process log's account of a failure.
//
// Thread-safety: called by the host's control loop, once per service run.
#pragma once

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "service/runtime.h"

namespace brisdal::service {

// How long a stop waits for the control channel to wind down.
inline constexpr std::chrono::seconds kStopGrace{15};

// The control channel's server ended by itself with result: shuts the runtime down.
// 1 when the server failed (other than by cancellation) or the network could not be
// restored, else 0.
int EndAfterServerExit(ServiceRuntime& runtime, const Error& result);

// The service manager asked the service to stop: shuts the runtime down, cancels the
// server's context and waits up to kStopGrace for its result on served. 1 when the
// network could not be restored (the journal stays for the next start), else 0.
int EndOnStop(ServiceRuntime& runtime, const CancelFunc& cancel_server, Chan<Error>& served);

}  // namespace brisdal::service
