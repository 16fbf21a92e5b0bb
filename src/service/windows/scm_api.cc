#include "service/windows/scm_api.h"

namespace brisdal::service {

ScmApi SystemScm() {
  return ScmApi{.StartServiceCtrlDispatcherW = ::StartServiceCtrlDispatcherW,
                .RegisterServiceCtrlHandlerExW = ::RegisterServiceCtrlHandlerExW,
                .SetServiceStatus = ::SetServiceStatus};
}

}  // namespace brisdal::service
