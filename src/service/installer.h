// The installer's and uninstaller's elevated one-shot commands.
//
// FinalizeSCMInstall registers the service (service_control.h: a Windows service through
// sc.exe, a systemd unit on Linux) for the executable at exe, sets its description and
// restart policy, starts it, waits until it runs under the system account and answers a
// hello on its control channel, and logs every step to the installer log. The recovery
// journal is replayed first, once an existing service has stopped: a journal that cannot
// be replayed ends the install there. An existing service is stopped (its process
// awaited) and reconfigured in place (upgrade mode);
// otherwise it is created (fresh mode), and any failure after that removes it again, so
// that no half-installed service stays behind: the error then ends in "(service rolled
// back)". An upgrade that fails leaves the service registered. fail_after ("create",
// "description", "failure", "start" or "ready") injects a failure right after that step,
// which always rolls back; any other value injects nothing.
//
// UninstallNetworkCleanup undoes what the recovery journal still records and lifts a
// lockdown left in the host, before the uninstaller deletes the data directory.
//
// Errors: the texts begin "scm: " and "uninstall"; each wraps its cause.
// Thread-safety: one command per process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "hostnet/host_network.h"
#include "service/service_control.h"

namespace brisdal::service {

// Every wait of the installer; tests shorten them.
struct InstallerTiming {
  std::chrono::milliseconds ActiveWait{30000};
  std::chrono::milliseconds SocketWait{30000};
  std::chrono::milliseconds StoppedWait{45000};
  std::chrono::milliseconds ExitWait{30000};    // for the process once the unit stopped
  std::chrono::milliseconds AbsentWait{45000};  // for the unit to disappear once removed
  std::chrono::milliseconds Poll{400};
  std::chrono::milliseconds ProbeConnect{2000};
  std::chrono::milliseconds ProbeIO{3000};
};

struct InstallerParts {
  std::shared_ptr<ServiceControl> Service;
  std::string SocketPath;      // the control channel probed
  std::string LogDir;          // the installer log's and the service log's directory
  std::function<Error()> Recover;  // the preflight journal recovery
  InstallerTiming Timing{};
};

// The platform's service control, the control channel at socket_path (the default when
// empty), <client data directory>/logs and the platform's journal recovery.
InstallerParts PlatformInstallerParts(const std::string& socket_path);

Error FinalizeSCMInstall(const std::string& exe, const std::string& fail_after, const InstallerParts& parts);

Error UninstallNetworkCleanup(hostnet::HostNetwork& host, const std::string& journal_path);

}  // namespace brisdal::service
