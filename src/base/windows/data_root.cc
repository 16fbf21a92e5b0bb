#include "base/data_dir.h"

namespace brisdal {

std::string DefaultDataRoot() { return "C:\\ProgramData"; }

}  // namespace brisdal
