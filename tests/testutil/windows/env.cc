#include <stdlib.h>

#include "testutil/env.h"

namespace brisdal::testutil {

// An empty value removes the variable, as the C runtime has no unsetenv.
void SetEnv(const char* name, const std::optional<std::string>& value) {
  ::_putenv_s(name, value ? value->c_str() : "");
}

}  // namespace brisdal::testutil
