// brisdal-service: the engine's process entry.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process_log.h"
#include "ipc/authorized_user.h"
#include "service/command_line.h"
#include "service/console.h"
#include "service/one_shot.h"
#include "service/signals.h"
#include "service/systemd_host.h"

namespace brisdal::service {
namespace {

// Console mode records the current user as the authorized one when no SID file is
// there yet (refused when the console runs as root, which is always admitted anyway).
void autoProvisionSID() {
  struct stat st {};
  if (::lstat(ipc::AuthorizedSIDPath().c_str(), &st) == 0) return;
  if (Error err = ipc::ProvisionAuthorizedSID("")) {
    plog::Printf("warn: could not auto-provision SID: %v", err.Text());
  }
}

int run(int argc, char** argv) {
  BlockStopSignals();  // before any thread starts, so every thread inherits it
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(args);
  const std::string usage = Usage(argc > 0 ? argv[0] : "brisdal-service");
  switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::kHelp:
      std::fputs(usage.c_str(), stderr);
      return 0;
    case ParsedCommandLine::Outcome::kError:
      std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), usage.c_str());
      return 2;
    case ParsedCommandLine::Outcome::kRun:
      break;
  }
  const Options& o = parsed.options;
  if (std::optional<int> code = RunOneShot(o)) return *code;

  RuntimeParts parts = PlatformParts();
  parts.Lockdown = o.lockdown;
  if (o.console || !StartedBySystemd()) {
    autoProvisionSID();
    if (Error err = runConsole(Background(), o.pipe, o.ca_file, std::move(parts))) {
      plog::Fatalf("console: %v", err.Text());
    }
    return 0;
  }
  return SystemdServiceHost(o.pipe, o.ca_file).Execute(std::move(parts));
}

}  // namespace
}  // namespace brisdal::service

int main(int argc, char** argv) { return brisdal::service::run(argc, argv); }
