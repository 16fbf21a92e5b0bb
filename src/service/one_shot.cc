#include "service/one_shot.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_dir.h"
#include "base/process_log.h"
#include "engine/gates/gates.h"
#include "ipc/authorized_user.h"
#include "service/executable_path.h"
#include "service/gate_ipv6.h"
#include "service/installer.h"
#include "service/manager_adapter.h"
#include "service/runtime.h"

namespace brisdal::service {
namespace {

// One table row. selected should only look at the options, since it is also called on rows that
// then do not run; the work belongs in run.
struct OneShot {
  std::function<bool(const Options&)> selected;
  std::string_view name;  // prefix of the fatal line
  // The success line (empty: the command prints its own markers) or the error.
  std::function<Result<std::string>(const Options&)> run;
};

// An operation that reports only an error, with a fixed success line.
Result<std::string> succeedsWith(Error err, std::string line) {
  // The operation has already run as an argument by now, and line was built whatever its outcome;
  // on an error it is dropped.
  if (err) return Fail(err);
  return line;
}

// A gate on this machine's host network, journal and adapter.
Result<std::string> onHost(const std::function<Result<std::string>(const engine::GateHost&)>& gate) {
  // platform must outlive the gate: GateHost is built from objects it owns, and the IPv6Bound
  // callback holds a reference to the same host, so a gate may not keep that callback after it
  // returns.
  RuntimeParts platform = PlatformParts();
  return gate(engine::GateHost{.Host = *platform.Host,
                               .Adapters = *platform.TUN,
                               .JournalPath = platform.JournalPath,
                               .IPv6Bound = PlatformIPv6Bound(*platform.Host),
                               .SaveIPv6 = PlatformSaveIPv6()});
}

// A gate selected by a flag.
std::function<Result<std::string>(const Options&)> gateCommand(
    Result<std::string> (*gate)(const engine::GateHost&)) {
  return [gate](const Options&) { return onHost(gate); };
}

// Returns only with an error: the step ends the process when it works.
Result<std::string> crashStep(const Options& o) {
  return onHost([&](const engine::GateHost& g) -> Result<std::string> {
    // Whatever the step hands back is wrapped as a failure, so coming back at all does not print a
    // success line.
    return Fail(engine::RunGateCrashStep(g, o.gate_crash_after));
  });
}

Result<std::string> finalizeSCM(const Options& o) {
  Result<std::string> exe = ExecutablePath();
  if (!exe) return Fail(exe.error());
  return succeedsWith(FinalizeSCMInstall(*exe, o.finalize_scm_fail_after, PlatformInstallerParts(o.pipe)),
                      "SCM finalize OK");
}

// In the order they are tested.
const std::vector<OneShot>& oneShots() {
  // Order decides between flags given together: with both gate_wintun and gate_ipv6 set,
  // gate-wintun runs and the other is ignored. The table is built on the first call and reused
  // afterwards.
  static const std::vector<OneShot> table = {
      {[](const Options& o) { return !o.write_sid_token.empty(); }, "write-sid-token",
       [](const Options& o) {
         return succeedsWith(ipc::WriteSIDToken(o.write_sid_token), "SID token written: " + o.write_sid_token);
       }},
      {[](const Options& o) { return !o.install_sid_from_token.empty(); }, "install-sid-from-token",
       [](const Options& o) {
         return succeedsWith(ipc::InstallAuthorizedSIDFromToken(o.install_sid_from_token),
                             "authorized SID installed from token");
       }},
      {[](const Options& o) { return o.protect_client_data_dir; }, "protect-client-data-dir",
       [](const Options&) {
         return succeedsWith(ipc::ProtectClientDataDir(), "client data dir protected: " + ClientDataDir());
       }},
      {[](const Options& o) { return o.provision_sid; }, "provision-sid",
       [](const Options& o) {
         return succeedsWith(ipc::ProvisionAuthorizedSID(o.sid),
                             "authorized SID provisioned: " + ipc::AuthorizedSIDPath());
       }},
      {[](const Options& o) { return o.lock_sid_acl; }, "lock-sid-acl",
       [](const Options&) {
         return succeedsWith(ipc::LockAuthorizedSIDACL(), "authorized SID ACL locked: " + ipc::AuthorizedSIDPath());
       }},
      {[](const Options& o) { return o.finalize_scm; }, "finalize-scm", finalizeSCM},
      {[](const Options& o) { return o.uninstall_network_cleanup; }, "uninstall-network-cleanup",
       [](const Options&) {
         // Held in a local so that the host network lives until the cleanup has finished.
         RuntimeParts platform = PlatformParts();
         return succeedsWith(UninstallNetworkCleanup(*platform.Host, platform.JournalPath),
                             "uninstall network cleanup OK");
       }},
      {[](const Options& o) { return o.gate_wintun; }, "gate-wintun", gateCommand(engine::RunGateWintunOpen)},
      {[](const Options& o) { return o.gate_net_tx; }, "gate-net-tx", gateCommand(engine::RunGateNetTransaction)},
      {[](const Options& o) { return o.gate_full_tunnel; }, "gate-full-tunnel",
       gateCommand(engine::RunGateFullTunnelRoutes)},
      {[](const Options& o) { return o.gate_ipv6; }, "gate-ipv6", gateCommand(engine::RunGateIPv6RoundTrip)},
      {[](const Options& o) { return !o.gate_crash_after.empty(); }, "gate-crash-after", crashStep},
      {[](const Options& o) { return o.gate_verify_clean; }, "gate-verify-clean",
       gateCommand(engine::VerifyGateClean)},
  };
  return table;
}

}  // namespace

std::optional<int> RunOneShot(const Options& options) {
  for (const OneShot& cmd : oneShots()) {
    if (!cmd.selected(options)) continue;
    Result<std::string> line = cmd.run(options);
    // Fatalf ends the process, so the lines below run only when there is a value.
    if (!line) plog::Fatalf("%s: %v", cmd.name, line.error().Text());
    if (!line->empty()) {
      std::printf("%s\n", line->c_str());
      std::fflush(stdout);
    }
    return 0;
  }
  // Tells main to go on and start the service or the console.
  return std::nullopt;
}

}  // namespace brisdal::service
