// A small service for the dispatcher's test under the real service control manager:
// brisdal's dispatcher with a body that runs until it is stopped and writes what it saw
// to the log file named on its command line (name, log path).
#include <cstdio>
#include <string>

#include "service/service_host.h"
#include "service/windows/service_dispatcher.h"

namespace brisdal::service {
namespace {

void logLine(const std::string& path, const std::string& line) {
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

int body(const std::string& log, Chan<ControlRequest>& requests, StatusReporter& status) {
  status.Report(SERVICE_START_PENDING, 0, 5000);
  const Result<bool> started = StartedAsService();
  logLine(log, std::string("service=") + (started ? (*started ? "true" : "false") : started.error().Text()));
  status.Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT);
  for (;;) {
    Result<ControlRequest> r = requests.Receive(Background());
    if (!r) return 1;
    logLine(log, "control " + std::to_string(r->Control) + " " + std::to_string(r->EventType));
    if (r->Control == SERVICE_CONTROL_INTERROGATE) status.ReportAgain();
    if (r->Control == SERVICE_CONTROL_STOP || r->Control == SERVICE_CONTROL_SHUTDOWN) {
      status.Report(SERVICE_STOP_PENDING, 0, 5000);
      return 0;
    }
  }
}

}  // namespace
}  // namespace brisdal::service

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string log = argv[2];
  brisdal::service::ServiceDispatcher dispatcher(argv[1], [&](auto& requests, auto& status) {
    return brisdal::service::body(log, requests, status);
  });
  brisdal::Result<int> code = dispatcher.Run();
  if (!code) brisdal::service::logLine(log, "dispatcher: " + code.error().Text());
  return code ? *code : 1;
}
