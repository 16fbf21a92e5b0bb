// SystemdServiceHost: brisdal-service run by systemd as a Type=notify service.
//
// systemd's side of the contract: readiness (READY=1) is told once the control socket
// listens, STOPPING=1 when a stop begins; SIGTERM is the stop request; logind's
// PrepareForSleep(false) is the resume event that reaches the lifecycle monitor. The
// exit status is what systemd records: 0, or 1 when the runtime could not be built, the
// control channel failed, or the network could not be restored (the journal then stays
// for the next start).
//
// Thread-safety: Execute is called once, from main.
#pragma once

#include <string>

#include "service/runtime.h"

namespace brisdal::service {

class SystemdServiceHost {
 public:
  SystemdServiceHost(std::string pipe_name, std::string ca_file)
      : pipeName(std::move(pipe_name)), caFile(std::move(ca_file)) {}

  // Runs the service until it is stopped; returns the exit code. The stop signals must
  // be blocked (BlockStopSignals).
  int Execute(RuntimeParts parts);

 private:
  const std::string pipeName;
  const std::string caFile;
};

}  // namespace brisdal::service
