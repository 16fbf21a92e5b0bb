/*
 * Compares aliases byte for byte, because Linux interface names are case-sensitive: "tun0" and
 * "Tun0" can exist side by side.
 */
#include "hostnet/alias.h"

namespace brisdal::hostnet {

bool SameAlias(std::string_view a, std::string_view b) { return a == b; }

}  // namespace brisdal::hostnet
