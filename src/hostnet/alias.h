// Whether two adapter aliases name the same adapter, by the platform's rule: Windows
// aliases ignore letter case; Linux interface names are compared exactly ("eth0" and
// "ETH0" are two interfaces, and a user's "brisdal" is not our "Brisdal").
//
// Implemented per platform. Thread-safety: a pure function.
#pragma once

#include <string_view>

namespace brisdal::hostnet {

bool SameAlias(std::string_view a, std::string_view b);

}  // namespace brisdal::hostnet
