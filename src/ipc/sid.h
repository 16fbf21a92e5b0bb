// Security identifiers as text: the form the authorized-user file holds, shared by every
// platform. On Linux an identity maps to a SID as follows: uid 0 is LocalSystem
// (S-1-5-18), the members of the sudo, wheel and admin groups are Administrators
// (S-1-5-32-544), a user is S-1-22-1-<uid> and a group S-1-22-2-<gid>.
//
// Thread-safety: pure functions.
#pragma once

#include <sys/types.h>

#include <optional>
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

std::string UserSID(uid_t uid);
std::string GroupSID(gid_t gid);

// The uid of a canonical S-1-22-1-<uid>, or the gid of an S-1-22-2-<gid>.
std::optional<uid_t> SIDUser(std::string_view sid);
std::optional<gid_t> SIDGroup(std::string_view sid);

}  // namespace brisdal::ipc
