#include <stdlib.h>

#include "testutil/env.h"

namespace brisdal::testutil {

void SetEnv(const char* name, const std::optional<std::string>& value) {
  value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

}  // namespace brisdal::testutil
