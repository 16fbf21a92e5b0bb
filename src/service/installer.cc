#include "service/installer.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/data_dir.h"
#include "base/errorf.h"
#include "base/strings.h"
#include "engine/applier/network_applier.h"
#include "ipc/control_listener.h"
#include "recoverylog/journal_file.h"
#include "service/hello_probe.h"
#include "service/installer_log.h"
#include "service/runtime.h"

namespace brisdal::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kDescription[] = "Brisdal VPN client engine (Dizoda Zivozuver / Wintun)";
constexpr char kServiceLogName[] = "brisdal-service.log";
constexpr size_t kServiceLogTailLines = 30;

// Polls until done() holds or limit passes.
bool WaitFor(const std::function<bool()>& done, milliseconds limit, milliseconds poll) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Testing before looking at the clock gives done() at least one call, even with a zero limit,
    // and one more after the last sleep.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

// The last n line-feed-separated pieces of the file, joined by " | " (a file ending in a
// line feed ends in an empty piece).
std::optional<std::string> FileTail(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  // The pieces are views into text, so text must stay alive and unchanged until the tail is
  // joined.
  std::vector<std::string_view> pieces;
  std::string_view rest = text;
  for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    pieces.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  pieces.push_back(rest);
  std::string tail;
  // With 50 pieces and n = 30, first is 20 and pieces 20 to 49 are kept; with 30 or fewer the
  // whole file is.
  const size_t first = pieces.size() > n ? pieces.size() - n : 0;
  for (size_t i = first; i < pieces.size(); ++i) {
    if (i > first) tail += " | ";
    tail += pieces[i];
  }
  return tail;
}

// Whether anything is at path, a link included (a path that cannot be looked at counts
// as present: the journal is only called gone when it surely is).
bool PathPresent(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  return st.type() != std::filesystem::file_type::not_found;
}

class Installer {
 public:
  Installer(const InstallerParts& parts, InstallerLog& log)
      : parts_(parts), t_(parts.Timing), svc_(*parts.Service), log_(log) {}

  Error Finalize(const std::string& exe, const std::string& fail_after);

 private:
  // How a failure after the unit was created ends: a fresh install is removed again.
  Error failStep(const Error& reason) {
    // The same failed start removes a unit created in this run but leaves an upgraded one
    // registered.
    if (fresh_) return rollback(reason);
    return Errorf("scm: %w", reason);
  }
  Error rollback(const Error& reason) {
    log_.Linef("ROLLBACK reason=%v", reason);
    (void)stopAndDelete();  // a rollback's own failure would hide the reason
    return Errorf("scm: %w (service rolled back)", reason);
  }

  Error stopFully(InstallerLog* log);
  Error deleteWaitGone(InstallerLog* log);
  Error stopAndDelete() {
    (void)stopFully(nullptr);  // deleting stops again and reports
    return deleteWaitGone(nullptr);
  }
  Error waitSocketReady();
  std::string failureDetail() const;

  const InstallerParts& parts_;
  const InstallerTiming& t_;
  const ServiceControl& svc_;
  InstallerLog& log_;
  bool fresh_ = true;
};

Error Installer::stopFully(InstallerLog* log) {
  if (!svc_.Exists()) return Error();
  ToolResult stop = svc_.Stop();
  if (log != nullptr) log->Linef("sc stop: %s", stop.Err ? stop.Err.Text() : stop.Output);
  if (!WaitFor([&] { return svc_.Stopped(); }, t_.StoppedWait, t_.Poll)) {
    return Errorf("service %s did not reach STOPPED", svc_.Name());
  }
  const auto deadline = Clock::now() + t_.ExitWait;
  while (Clock::now() < deadline) {
    const int pid = svc_.ProcessID();
    if (pid == 0) {
      if (log != nullptr) log->Line("service process exited");
      return Error();
    }
    if (log != nullptr) log->Linef("waiting service PID=%d exit", pid);
    std::this_thread::sleep_for(t_.Poll);
  }
  return Errorf("service %s process still running after STOPPED", svc_.Name());
}

Error Installer::deleteWaitGone(InstallerLog* log) {
  if (!svc_.Exists()) return Error();
  (void)stopFully(log);  // a unit that will not stop is still removed
  ToolResult removed = svc_.Delete();
  if (log != nullptr) log->Linef("sc delete: err=%v out=%s", removed.Err, removed.Output);
  if (!WaitFor([&] { return svc_.Absent(); }, t_.AbsentWait, t_.Poll) && !svc_.SurelyAbsent()) {
    return Errorf("service %s still present after delete (err=%v out=%s)", svc_.Name(), removed.Err, removed.Output);
  }
  return Error();
}

// Returns the last probe's error once the deadline has passed. A probe already running is not cut
// short, so with the default 2 s connect and 3 s I/O limits the wait can overrun by several
// seconds.
Error Installer::waitSocketReady() {
  const auto deadline = Clock::now() + t_.SocketWait;
  for (;;) {
    Error err = ProbeHello(parts_.SocketPath, t_.ProbeConnect, t_.ProbeIO);
    if (!err || Clock::now() >= deadline) return err;
    std::this_thread::sleep_for(t_.Poll);
  }
}

// What the service tool says about the service's state and its configuration, and the
// tail of the service's own log.
std::string Installer::failureDetail() const {
  std::string detail = Sprintf("queryex=%s; qc=%s", svc_.StateReport(), svc_.Configuration());
  if (auto tail = FileTail(parts_.LogDir + "/" + kServiceLogName, kServiceLogTailLines)) {
    detail += "; service_log_tail=" + *tail;
  }
  return detail;
}

Error Installer::Finalize(const std::string& exe, const std::string& fail_after) {
  log_.Linef("finalize-scm begin bin=%s failAfter=%q", exe, fail_after);
  const bool exists = svc_.Exists();
  log_.Linef("service_exists=%v", exists);
  // A running service owns the routes, DNS and block its journal records: recovering
  // under it would take them away while it still says Connected. It is stopped first,
  // which restores the host itself; the recovery then undoes what a failed stop left.
  if (exists) {
    log_.Line("upgrade path: stop then config");
    if (Error err = stopFully(&log_)) return Errorf("scm: stop existing: %w", err);
  }
  if (Error err = parts_.Recover()) {
    log_.Linef("preflight RecoverOnStartup: %v", err);
    return Errorf("scm: preflight journal recovery: %w", err);
  }
  log_.Line("preflight RecoverOnStartup OK");

  if (exists) {
    ToolResult config = svc_.Reconfigure(exe);
    if (!config.Err) {
      log_.Line("sc config OK");
      fresh_ = false;
    } else {
      log_.Linef("sc config failed: %v (%s)", config.Err, config.Output);
      if (Error del = stopAndDelete()) {
        return Errorf("scm: sc config: %w (%s); delete: %v", config.Err, config.Output, del);
      }
    }
  }
  if (fresh_) {
    log_.Line("create path");
    // Whatever is left of an earlier service goes; creating over it reports what matters.
    (void)stopFully(&log_);
    (void)deleteWaitGone(&log_);
    ToolResult create = svc_.Create(exe);
    if (create.Err) {
      log_.Linef("sc create failed: %v (%s)", create.Err, create.Output);
      return Errorf("scm: sc create: %w (%s)", create.Err, create.Output);
    }
    log_.Line("sc create OK");
  }
  if (fail_after == "create") return rollback(Errorf("injected failure after create"));

  if (ToolResult r = svc_.SetDescription(kDescription); r.Err) {
    return failStep(Errorf("sc description: %w (%s)", r.Err, r.Output));
  }
  if (fail_after == "description") return rollback(Errorf("injected failure after description"));

  if (ToolResult r = svc_.SetFailureActions(); r.Err) {
    return failStep(Errorf("sc failure: %w (%s)", r.Err, r.Output));
  }
  if (fail_after == "failure") return rollback(Errorf("injected failure after failure-config"));

  if (ToolResult r = svc_.Start(); r.Err) {
    const std::string detail = failureDetail();
    log_.Linef("sc start failed: %v (%s); %s", r.Err, r.Output, detail);
    return failStep(Errorf("sc start: %w (%s); %s", r.Err, r.Output, detail));
  }
  log_.Line("sc start issued");
  if (fail_after == "start") return rollback(Errorf("injected failure after start"));

  if (!WaitFor([&] { return svc_.Running(); }, t_.ActiveWait, t_.Poll)) {
    const std::string detail = failureDetail();
    log_.Linef("not RUNNING: %s", detail);
    return failStep(Errorf("service not RUNNING after start; %s", detail));
  }
  if (!svc_.RunsAsLocalSystem()) return failStep(Errorf("service not LocalSystem"));
  log_.Linef("qc: %s", svc_.Configuration());

  if (Error err = waitSocketReady()) {
    const std::string detail = failureDetail();
    log_.Linef("pipe ready failed: %v; %s", err, detail);
    return failStep(Errorf("pipe readiness: %w; %s", err, detail));
  }
  if (fail_after == "ready") return rollback(Errorf("injected failure after ready"));

  log_.Line("finalize-scm OK");
  return Error();
}

}  // namespace

InstallerParts PlatformInstallerParts(const std::string& socket_path) {
  return InstallerParts{
      .Service = PlatformServiceControl(),
      .SocketPath = socket_path.empty() ? std::string(ipc::kDefaultPipe) : socket_path,
      .LogDir = ClientDataDir() + "/logs",
      .Recover =
          [] {
            RuntimeParts platform = PlatformParts();
            return engine::RecoverEveryJournal(*platform.Host, platform.JournalPath);
          },
  };
}

Error FinalizeSCMInstall(const std::string& exe, const std::string& fail_after, const InstallerParts& parts) {
  const std::string trimmed(TrimSpace(exe));
  if (trimmed.empty()) return Errorf("scm: binPath required");
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(trimmed, ec);
  if (ec) return Errorf("scm: binPath %s: %s", trimmed, ec.message());
  const std::string path = absolute.lexically_normal().string();
  if (Error err = parts.Service->CheckExecutable(path)) return err;
  InstallerLog log(parts.LogDir);
  return Installer(parts, log).Finalize(path, fail_after);
}

Error UninstallNetworkCleanup(hostnet::HostNetwork& host, const std::string& journal_path) {
  if (Error err = engine::RecoverEveryJournal(host, journal_path)) {
    return Errorf("uninstall recover: %w", err);
  }
  // A lockdown outlives the service by design; once the engine is uninstalled nothing
  // would ever lift it.
  Result<bool> locked = host.BlockEngaged();
  if (!locked) return Errorf("uninstall: lockdown query: %w", locked.error());
  if (*locked) {
    if (Error err = host.LiftBlock()) return Errorf("uninstall: remove lockdown: %w", err);
  }
  if (!PathPresent(journal_path)) return Error();
  (void)recoverylog::Clear(journal_path);  // whether it is gone is looked at below
  if (PathPresent(journal_path)) return Errorf("uninstall: route journal still present after recovery");
  return Error();
}

}  // namespace brisdal::service
