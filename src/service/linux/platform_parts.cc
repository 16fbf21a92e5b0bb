#include "diag/log.h"
#include "hostnet/linux/linux_host_network.h"
#include "recoverylog/journal_file.h"
#include "service/runtime.h"
#include "tun/platform.h"

namespace brisdal::service {

RuntimeParts PlatformParts() {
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
