#include "hostnet/windows/windows_host_network.h"
#include "recoverylog/journal_file.h"
#include "service/runtime.h"
#include "tun/platform.h"

namespace brisdal::service {

RuntimeParts PlatformParts() {
  return RuntimeParts{.Host = std::make_shared<hostnet::WindowsHostNetwork>(),
                      .JournalPath = recoverylog::DefaultPath(),
                      .TUN = std::make_shared<tun::TunFactory>(tun::PlatformFactory())};
}

}  // namespace brisdal::service
