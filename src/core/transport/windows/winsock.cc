#include "core/transport/windows/winsock.h"

#include <winsock2.h>

#include "base/errorf.h"
#include "base/windows/win_error.h"

namespace brisdal::transport {

Error StartWinsock() {
  static const Error started = [] {
    WSADATA data;
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    return rc == 0 ? Error() : Errorf("WSAStartup: %w", MakeWinError(static_cast<uint32_t>(rc)));
  }();
  return started;
}

}  // namespace brisdal::transport
