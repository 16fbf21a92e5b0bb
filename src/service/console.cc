#include "service/console.h"

#include <thread>

#include "base/process_log.h"
#include "service/signals.h"

namespace brisdal::service {

Error runConsole(const Context& parent, const std::string& pipe, const std::string& ca_file, RuntimeParts parts) {
  const auto [ctx, cancel] = WithCancel(parent);
  auto watch = std::make_unique<SignalWatch>([cancel = cancel](int) { cancel(); });
  Result<std::unique_ptr<ServiceRuntime>> rt = newServiceRuntime(pipe, ca_file, std::move(parts));
  if (!rt) {
    watch.reset();
    cancel();
    return rt.error();
  }
  ServiceRuntime& runtime = **rt;
  std::thread shutdown_task([&runtime, ctx = ctx] {
    (void)ctx.Wait();
    (void)runtime.Shutdown();  // reports its own failure on the process log
  });
  plog::Printf("Brisdal.Service console mode pipe=%s", pipe);
  Error err = runtime.Serve(ctx);
  watch.reset();
  cancel();
  shutdown_task.join();  // the network is restored before the process may end
  return err;
}

}  // namespace brisdal::service
