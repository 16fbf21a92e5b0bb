// WindowsServiceHost: brisdal-service run by the service control manager as the service
// "BrisdalClientService" (service_dispatcher.h does the dispatching).
//
// Execute is the service's work between START and STOPPED: it reports START_PENDING
// (and its progress, as long as the start takes), builds the runtime (a failure goes straight to STOPPED with exit code 1, never
// RUNNING), serves the control channel and reports RUNNING accepting STOP, SHUTDOWN and
// POWEREVENT (0x45). Then it takes control requests until one ends it:
//   - STOP or SHUTDOWN: STOP_PENDING and its progress; the runtime is shut down (the
//     network restored) before the server's context ends;
//   - POWEREVENT with a resume type (PBT_APMRESUMEAUTOMATIC 18, PBT_APMRESUMESUSPEND 7):
//     the lifecycle monitor's resume; other types are ignored;
//   - INTERROGATE: the last status again;
//   - anything else: "unexpected service control: %d" on the process log.
// The control channel's server ending by itself also ends the service. The exit code is
// 0, or 1 when the runtime could not be built, the server failed or the network could
// not be restored (the journal then stays for the next start).
//
// Thread-safety: Execute runs once, on the dispatcher's service thread.
#pragma once

#include <chrono>
#include <string>

#include "base/chan.h"
#include "service/runtime.h"
#include "service/windows/service_dispatcher.h"

namespace brisdal::service {

// While starting (journal recovery comes first) and stopping (the network's restore, then
// the control channel's grace), the service reports progress every kProgressInterval and
// tells the service control manager to wait kPendingWaitHintMs for the next report.
// Windows gives services about 20 s at shutdown whatever they report: the restore undoes
// the routes, the guard and IPv6 first (engine/applier/restore.cc).
inline constexpr std::chrono::milliseconds kProgressInterval{1000};
inline constexpr DWORD kPendingWaitHintMs = 5000;
// Longer than a start's or a stop's bounded steps take together (each system program has a
// minute at most), so that only a hung one stops the reports.
inline constexpr std::chrono::milliseconds kProgressLimit{std::chrono::minutes(5)};

inline constexpr DWORD kAcceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;

// A power event that reports the machine awake again: the lifecycle monitor's cue.
inline bool IsPowerResume(const ControlRequest& request) {
  return request.Control == SERVICE_CONTROL_POWEREVENT &&
         (request.EventType == PBT_APMRESUMEAUTOMATIC || request.EventType == PBT_APMRESUMESUSPEND);
}

class WindowsServiceHost {
 public:
  WindowsServiceHost(std::string pipe_name, std::string ca_file)
      : pipeName(std::move(pipe_name)), caFile(std::move(ca_file)) {}

  int Execute(RuntimeParts parts, Chan<ControlRequest>& requests, StatusReporter& status);

 private:
  const std::string pipeName;
  const std::string caFile;
};

}  // namespace brisdal::service
