#include "service/linux/systemd_host.h"

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/chan.h"
#include "base/process_log.h"
#include "base/select.h"
#include "service/linux/power_watch.h"
#include "service/service_end.h"
#include "service/service_host.h"
#include "service/signals.h"

namespace brisdal::service {
namespace {

enum class Control { kStop, kPowerResume };

}  // namespace

// systemd's service runs in a unit (INVOCATION_ID) as a child of the system manager.
Result<bool> StartedAsService() {
  const char* invocation = std::getenv("INVOCATION_ID");
  return invocation != nullptr && *invocation != '\0' && ::getppid() == 1;
}

Result<int> RunAsService(const std::string& pipe, const std::string& ca_file, RuntimeParts parts) {
  return SystemdServiceHost(pipe, ca_file).Execute(std::move(parts));
}

int SystemdServiceHost::Execute(RuntimeParts parts) {
  const auto root = WithCancel(Background());
  const Context ctx = root.first;
  const CancelFunc cancel = root.second;
  Result<std::unique_ptr<ServiceRuntime>> rt = newServiceRuntime(pipeName, caFile, std::move(parts));
  if (!rt) {
    plog::Printf("runtime: %v", rt.error().Text());
    cancel();
    return 1;
  }
  ServiceRuntime& runtime = **rt;

  Chan<Error> served(1);
  std::thread server([&] {
    served.TrySend(runtime.serve(ctx, [] { sd_notify(0, "READY=1"); }));
  });
  Chan<Control> controls(16);
  SignalWatch signals([&controls](int) { controls.TrySend(Control::kStop); });
  PowerWatch power([&controls] { controls.TrySend(Control::kPowerResume); });

  int code = -1;
  while (code < 0) {
    std::optional<Error> result;
    std::optional<Control> control;
    (void)Select(Background(), Recv(&served, [&](std::optional<Error> e) { result = e.value_or(Error()); }),
                 Recv(&controls, [&](std::optional<Control> c) { control = c; }));
    if (result) {
      code = EndAfterServerExit(runtime, *result);
    } else if (control == Control::kStop) {
      sd_notify(0, "STOPPING=1");
      code = EndOnStop(runtime, cancel, served);
    } else if (control == Control::kPowerResume) {
      runtime.powerResume();
    }
  }
  cancel();
  server.join();
  return code;
}

}  // namespace brisdal::service
