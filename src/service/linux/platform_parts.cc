#include <malloc.h>

#include "diag/log.h"
#include "hostnet/linux/linux_host_network.h"
#include "recoverylog/journal_file.h"
#include "service/runtime.h"
#include "tun/platform.h"

namespace brisdal::service {

RuntimeParts PlatformParts() {
  // Large buffers (request lines of up to 16 MiB, catalogs, log snapshots) are mapped
  // for themselves and given back to the system when freed. glibc's default raises
  // that threshold after the first large free, and then keeps what clients made us
  // allocate in its per-thread arenas: 60 long unfinished lines left the service at
  // 229 MB resident after they had gone, 22 MB with a fixed threshold.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // What the host network does on its own (resolv.conf rewritten behind our back) is
  // worth a warning: another program is fighting over the resolver.
  hostnet::LinuxHostNetworkOptions options{
      .Notify = [](const std::string& event, const std::string& message) {
        diag::Warn("NETWORK", event, message);
      }};
  return RuntimeParts{.Host = std::make_shared<hostnet::LinuxHostNetwork>(std::move(options)),
                      .JournalPath = recoverylog::DefaultPath(),
                      .TUN = std::make_shared<tun::TunFactory>(tun::PlatformFactory())};
}

}  // namespace brisdal::service
