#include "hostnet/alias.h"

#include <windows.h>

#include "base/windows/wide.h"

namespace brisdal::hostnet {

// Windows compares aliases ordinally without regard to case, beyond ASCII too.
bool SameAlias(std::string_view a, std::string_view b) {
  const std::wstring wa = Widen(a);
  const std::wstring wb = Widen(b);
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace brisdal::hostnet
