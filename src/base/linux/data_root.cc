/*
 * Supplies the fixed absolute path /var/lib as the default data root.
 */
#include "base/data_dir.h"

namespace brisdal {

std::string DefaultDataRoot() { return "/var/lib"; }

}  // namespace brisdal
