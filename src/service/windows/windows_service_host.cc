#include "service/windows/windows_service_host.h"

#include <optional>

#include "base/process_log.h"
#include "base/select.h"
#include "service/served_runtime.h"
#include "service/service_end.h"
#include "service/service_host.h"
#include "service/windows/service_names.h"

namespace brisdal::service {
int WindowsServiceHost::Execute(RuntimeParts parts, Chan<ControlRequest>& requests, StatusReporter& status) {
  status.Report(SERVICE_START_PENDING, 0, kPendingWaitHintMs);
  std::unique_ptr<ServedRuntime> run;
  {
    PendingProgress progress(status, kProgressInterval, kProgressLimit);
    run = ServedRuntime::Start(pipeName, caFile, std::move(parts));
  }
  if (!run) return 1;
  ServiceRuntime& runtime = run->Runtime();
  status.Report(SERVICE_RUNNING, kAcceptedControls);

  int code = -1;
  while (code < 0) {
    std::optional<Error> result;
    std::optional<ControlRequest> request;
    (void)Select(Background(), Recv(&run->Served(), [&](std::optional<Error> e) { result = e.value_or(Error()); }),
                 Recv(&requests, [&](std::optional<ControlRequest> r) { request = r; }));
    if (result) {
      code = EndAfterServerExit(runtime, *result);
    } else if (!request) {
      code = EndOnStop(runtime, run->CancelServer(), run->Served());  // the dispatcher is gone: nobody can ask again
    } else if (request->Control == SERVICE_CONTROL_STOP || request->Control == SERVICE_CONTROL_SHUTDOWN) {
      status.Report(SERVICE_STOP_PENDING, 0, kPendingWaitHintMs);
      PendingProgress progress(status, kProgressInterval, kProgressLimit);
      code = EndOnStop(runtime, run->CancelServer(), run->Served());
    } else if (request->Control == SERVICE_CONTROL_INTERROGATE) {
      status.ReportAgain();
    } else if (request->Control == SERVICE_CONTROL_POWEREVENT) {
      if (IsPowerResume(*request)) runtime.PowerResume();
    } else {
      plog::Printf("unexpected service control: %d", request->Control);
    }
  }
  return code;
}

Result<int> RunAsService(const std::string& pipe, const std::string& ca_file, RuntimeParts parts) {
  WindowsServiceHost host(pipe, ca_file);
  ServiceDispatcher dispatcher(kServiceName, [&](Chan<ControlRequest>& requests, StatusReporter& status) {
    return host.Execute(std::move(parts), requests, status);
  });
  return dispatcher.Run();
}

}  // namespace brisdal::service
