// Test child for crash recovery against the real Linux back end: connects inside the
// caller's network namespace (testing/linux_connect.h) and is expected to die at the
// checkpoint named on its command line; the tunnel device dies with it.
//
//   hostnet_linux_crash_child <checkpoint> <resolv.conf> <resolv.conf backup> <journal>
//
// Exit status: 99 at the checkpoint, 0 when the connect completes without reaching it,
// 2 on a usage error, 1 when the connect fails.
#include <cstdio>
#include <cstdlib>

#include "engine/applier/crash_checkpoint.h"
#include "hostnet/linux/testing/linux_connect.h"

int main(int argc, char** argv) {
  using namespace brisdal;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s checkpoint resolv.conf backup journal\n", argv[0]);
    return 2;
  }
  ::setenv(engine::kCrashAfterEnv, argv[1], 1);
  const hostnet::testutil::LinuxFiles files{argv[2], argv[3], argv[4]};
  hostnet::LinuxHostNetwork host(hostnet::testutil::OptionsFor(files));
  engine::NetworkApplier applier(host, files.journal);
  engine::Plan plan = hostnet::testutil::NodePlan();
  std::shared_ptr<tun::LinuxTunDevice> device;
  if (Error err = hostnet::testutil::ConnectAll(applier, host, plan, &device)) {
    std::fprintf(stderr, "connect: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
