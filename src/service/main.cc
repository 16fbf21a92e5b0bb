// brisdal-service: the engine's process entry.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process_log.h"
#include "ipc/authorized_user.h"
#include "service/command_line.h"
#include "service/console.h"
#include "service/one_shot.h"
#include "service/service_host.h"
#include "service/signals.h"

namespace brisdal::service {
namespace {

// Console mode records the current user as the authorized one when no SID file is
// there yet (refused when the console runs as root, which is always admitted anyway).
void autoProvisionSID() {
  std::error_code ec;
  const std::filesystem::file_status sid_file = std::filesystem::symlink_status(ipc::AuthorizedSIDPath(), ec);
  if (!ec && std::filesystem::exists(sid_file)) return;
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
      // Asked for, the help is output (| less); after an error it goes with the error.
      std::fputs(usage.c_str(), stdout);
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
  const Result<bool> service = StartedAsService();
  if (!service) plog::Fatalf("svc detect: %v", service.error().Text());
  if (o.console || !*service) {
    autoProvisionSID();
    if (Error err = runConsole(Background(), o.pipe, o.ca_file, std::move(parts))) {
      plog::Fatalf("console: %v", err.Text());
    }
    return 0;
  }
  Result<int> code = RunAsService(o.pipe, o.ca_file, std::move(parts));
  if (!code) plog::Fatalf("service: %v", code.error().Text());
  return *code;
}

}  // namespace
}  // namespace brisdal::service

int main(int argc, char** argv) { return brisdal::service::run(argc, argv); }
