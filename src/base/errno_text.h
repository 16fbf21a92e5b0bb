// The system's description of an error number in the lower-case form of the engine's
// other texts ("no such file or directory"); "errno %d" for a number it does not know;
// and the one way a failed C library call becomes an error, "<op>: <description>".
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brisdal {

std::string ErrnoText(int err);

// "<op>: <ErrnoText(err)>".
Error ErrnoError(std::string_view op, int err);

}  // namespace brisdal
