#include <stdlib.h>

#include "base/env.h"

namespace brisdal {

// An empty value removes the variable: the C runtime has no unsetenv.
void SetEnv(const char* name, const std::optional<std::string>& value) {
  ::_putenv_s(name, value ? value->c_str() : "");
}

}  // namespace brisdal
