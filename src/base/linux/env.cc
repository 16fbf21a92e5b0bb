#include <stdlib.h>

#include "base/env.h"

namespace brisdal {

void SetEnv(const char* name, const std::optional<std::string>& value) {
  value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

}  // namespace brisdal
