// The platform's side of the authorized-user rules: who this process runs as, whether it
// is elevated, and how a protected path is locked down. Internal to ipc.
//
// Thread-safety: no state.
#pragma once

#include <string>

#include "base/error.h"

namespace brisdal::ipc {

// The canonical SID of the user this process runs as.
Result<std::string> processUserSID();

bool processElevated();

// Gives path to the system and the administrators only (directory or file); a path that
// is a symbolic link is not followed.
// Error: "ipc: SetNamedSecurityInfo %s: %w".
Error protectPathACL(const std::string& path);

// Reads a small regular file (a SID or a token), never through a symbolic link.
Result<std::string> readSmallFile(const std::string& path);

// Writes path anew with data and one line feed, flushed to stable storage. With
// no_follow, a symbolic link at path makes it fail instead of being written through.
Error writeLineFile(const std::string& path, const std::string& data, bool no_follow);

// Flushes dir, so that a rename inside it survives a power loss.
Error syncDir(const std::string& dir);

// Creates dir and its missing parents.
Error makeDirs(const std::string& dir);

}  // namespace brisdal::ipc
