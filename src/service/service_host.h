// The platform's service manager as the entry point sees it: systemd on Linux, the
// service control manager on Windows. Whether it started this process decides between
// service and console mode; RunAsService then hands the process over to it.
//
// Thread-safety: both are called once, from main.
#pragma once

#include <string>

#include "base/error.h"
#include "service/runtime.h"

namespace brisdal::service {

// Whether the service manager started this process as the service. Errors: the
// platform could not tell.
Result<bool> StartedAsService();

// Runs the service for the control channel pipe and the CA file until the service
// manager stops it; returns the exit status the process ends with (0, or 1 when the
// runtime could not be built, the control channel failed or the host network could not
// be restored). Errors: the service manager would not run the service (its dispatcher
// failed). The stop signals must be blocked (BlockStopSignals).
Result<int> RunAsService(const std::string& pipe, const std::string& ca_file, RuntimeParts parts);

}  // namespace brisdal::service
