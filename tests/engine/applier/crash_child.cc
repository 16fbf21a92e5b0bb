// Test child for the crash checkpoints: connects against a fake host kept in a file, as
// the service would, and is expected to die at the checkpoint named on its command line.
//
//   engine_crash_child <checkpoint> <host-state-file> <journal> <bypass hosts> <stays|vanishes>
//
// "vanishes": the tunnel adapter is added here, as opening the tunnel device would; the
// test takes it away again once this process is gone, as the system does with a device
// whose owner died. "stays": the adapter is part of the host already.
//
// Exit status: 99 at the checkpoint, 0 when the connect completes without reaching it,
// 2 on a usage error, 1 when the connect fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/applier/crash_checkpoint.h"
#include "engine/applier/network_applier.h"
#include "engine/testing/connect_plan.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"

int main(int argc, char** argv) {
  using namespace brisdal;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s checkpoint host-file journal bypass-hosts stays|vanishes\n",
                 argv[0]);
    return 2;
  }
  ::setenv(engine::kCrashAfterEnv, argv[1], 1);
  Result<std::unique_ptr<hostnet::FakeHostNetwork>> host =
      hostnet::FakeHostNetwork::OpenFile(argv[2]);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().Text().c_str());
    return 1;
  }
  if (std::string(argv[5]) == "vanishes") {
    hostnet::FakeHostState state = (*host)->State();
    state.Adapters.push_back(hostnet::testutil::TunnelAdapter());
    if (Error err = (*host)->SetState(state)) {
      std::fprintf(stderr, "%s\n", err.Text().c_str());
      return 1;
    }
  }
  engine::NetworkApplier applier(**host, argv[3]);
  engine::Plan plan = engine::testutil::TunnelPlan(std::atoi(argv[4]));
  if (Error err = engine::testutil::ApplyAll(applier, plan)) {
    std::fprintf(stderr, "connect: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
