// The path of the running executable, which the installer registers as the service.
//
// Errors: the system's, as "executable path: %s". Thread-safety: no state.
#pragma once

#include <string>

#include "base/error.h"

namespace brisdal::service {

Result<std::string> ExecutablePath();

}  // namespace brisdal::service
