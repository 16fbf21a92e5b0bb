#include "service/linux/systemd_host.h"

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "base/chan.h"
#include "base/select.h"
#include "service/linux/power_watch.h"
#include "service/served_runtime.h"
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
  std::unique_ptr<ServedRuntime> run =
      ServedRuntime::Start(pipeName, caFile, std::move(parts), [] { sd_notify(0, "READY=1"); });
  if (!run) return 1;
  ServiceRuntime& runtime = run->Runtime();
  Chan<Control> controls(16);
  SignalWatch signals([&controls](int) { controls.TrySend(Control::kStop); });
  PowerWatch power([&controls] { controls.TrySend(Control::kPowerResume); });

  int code = -1;
  while (code < 0) {
    std::optional<Error> result;
    std::optional<Control> control;
    (void)Select(Background(), Recv(&run->Served(), [&](std::optional<Error> e) { result = e.value_or(Error()); }),
                 Recv(&controls, [&](std::optional<Control> c) { control = c; }));
    if (result) {
      code = EndAfterServerExit(runtime, *result);
    } else if (control == Control::kStop) {
      sd_notify(0, "STOPPING=1");
      code = EndOnStop(runtime, run->CancelServer(), run->Served());
    } else if (control == Control::kPowerResume) {
      runtime.PowerResume();
    }
  }
  return code;
}

}  // namespace brisdal::service
