// How a Linux identity is written as a SID, so that the authorized-user file means the
// same on every platform: uid 0 is LocalSystem (S-1-5-18), the members of the sudo,
// wheel and admin groups are Administrators (S-1-5-32-544), a user is S-1-22-1-<uid> and
// a group S-1-22-2-<gid>.
//
// Thread-safety: pure functions.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace brisdal::ipc {

std::string UserSID(uid_t uid);
std::string GroupSID(gid_t gid);

// The uid of a canonical S-1-22-1-<uid>, or the gid of an S-1-22-2-<gid>.
std::optional<uid_t> SIDUser(std::string_view sid);
std::optional<gid_t> SIDGroup(std::string_view sid);

}  // namespace brisdal::ipc
