// The system's description of an error number in the lower-case form of the engine's
// other texts ("no such file or directory"); "errno %d" for a number it does not know.
// Thread-safety: a pure function.
#pragma once

#include <string>

namespace brisdal {

std::string ErrnoText(int err);

}  // namespace brisdal
