// Security identifiers as text: the form the authorized-user file holds, shared by every
// platform (how a Linux identity maps to one: linux/linux_sid.h).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brisdal::ipc {

inline constexpr std::string_view kSIDLocalSystem = "S-1-5-18";
inline constexpr std::string_view kSIDAdministrators = "S-1-5-32-544";
inline constexpr std::string_view kSIDEveryone = "S-1-1-0";
inline constexpr std::string_view kSIDAuthenticatedUsers = "S-1-5-11";
inline constexpr std::string_view kSIDInteractive = "S-1-5-4";
inline constexpr std::string_view kSIDUsers = "S-1-5-32-545";

// The canonical text of a SID written as S-<revision 1>-<authority>-<sub-authority>...
// (at most 15 sub-authorities; "s-1-01-0" reads as S-1-1-0). Error: "ipc: invalid SID %q".
Result<std::string> ParseSID(std::string_view text);

// Everyone, Authenticated Users, Interactive or Users. sid is canonical.
bool IsBroadSID(std::string_view sid);

}  // namespace brisdal::ipc
