/*
 * Runs the service under systemd and turns its events into one exit code. Execute builds the
 * runtime, serves on a second thread and waits on two channels: served carries serve's final
 * error, controls carries stop and resume notices from the signal and power watches. Both ways out
 * of the loop shut the runtime down before the code is returned.
 */
#include "service/systemd_host.h"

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
#include "service/power_watch.h"
#include "service/signals.h"

namespace brisdal::service {
namespace {

// How long a stop waits for the control channel to wind down.
constexpr auto kStopGrace = std::chrono::seconds(15);

enum class Control { kStop, kPowerResume };

}  // namespace

bool StartedBySystemd() {
  // Descendants of a unit inherit INVOCATION_ID, a shell started there included, so the parent
  // must be process 1 as well.
  const char* invocation = std::getenv("INVOCATION_ID");
  return invocation != nullptr && *invocation != '\0' && ::getppid() == 1;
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

  // Room for one value lets the server thread leave its result and end even when nobody receives
  // it.
  Chan<Error> served(1);
  std::thread server([&] {
    served.TrySend(runtime.serve(ctx, [] { sd_notify(0, "READY=1"); }));
  });
  // Must be declared before the two watches: they are then destroyed first and join the threads
  // that send into it.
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
      Error restore = runtime.shutdown();
      if (restore) plog::Printf("pipe exit: network restore FAILED: %v", restore.Text());
      // A cancelled serve counts as a normal end, so the code then depends on the restore alone;
      // other errors give 1 even after a good restore.
      if (*result && !Is(*result, kCanceled)) {
        plog::Printf("pipe server: %v", result->Text());
        code = 1;
      } else {
        code = restore ? 1 : 0;
      }
    } else if (control == Control::kStop) {
      sd_notify(0, "STOPPING=1");
      Error restore = runtime.shutdown();
      cancel();
      const auto grace = WithTimeout(Background(), kStopGrace);
      (void)served.Receive(grace.first);
      grace.second();
      if (restore) {
        plog::Printf("service stop: network restore FAILED (journal preserved): %v", restore.Text());
        code = 1;
      } else {
        code = 0;
      }
    } else if (control == Control::kPowerResume) {
      runtime.powerResume();
    }
  }
  cancel();
  server.join();
  return code;
}

}  // namespace brisdal::service
