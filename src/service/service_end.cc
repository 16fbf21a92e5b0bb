#include "service/service_end.h"

#include "base/process_log.h"

namespace brisdal::service {

int EndAfterServerExit(ServiceRuntime& runtime, const Error& result) {
  Error restore = runtime.Shutdown();
  if (restore) plog::Printf("pipe exit: network restore FAILED: %v", restore.Text());
  if (result && !Is(result, kCanceled)) {
    plog::Printf("pipe server: %v", result.Text());
    return 1;
  }
  return restore ? 1 : 0;
}

int EndOnStop(ServiceRuntime& runtime, const CancelFunc& cancel_server, Chan<Error>& served) {
  // The network is restored before the server's context ends, so that nothing the
  // server still runs can change it again.
  Error restore = runtime.Shutdown();
  cancel_server();
  const auto grace = WithTimeout(Background(), kStopGrace);
  (void)served.Receive(grace.first);
  grace.second();
  if (restore) {
    plog::Printf("service stop: network restore FAILED (journal preserved): %v", restore.Text());
    return 1;
  }
  return 0;
}

}  // namespace brisdal::service
