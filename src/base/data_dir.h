// The service's data directory: where it lives, and the one way it and the directories
// in it are made.
//
// The data root is the machine-wide data directory: the "PROGRAMDATA" environment
// variable, else "ProgramData", else the platform's default (/var/lib on Linux, which
// survives a reboot as the recovery journal must). The client data directory, holding
// the journal, the DNS backup, the logs and the authorized-user file, is
// <data root>/Brisdal/Client.
//
// EnsurePrivateDir makes a directory private to this process's user (root for the
// service): every component below the data root is walked with openat(O_NOFOLLOW |
// O_DIRECTORY), so a symbolic link anywhere on the way is refused, never followed; a
// missing component is created with mode 0700; an existing one owned by anyone else is
// refused and a wider mode is tightened to 0700. For a directory outside the data root
// (a test's, an installer's) the walk starts at its nearest existing ancestor, which is
// trusted as it is; the rest is walked the same way.
//
// Errors: kSymlinkRefused wrapped as "refusing symbolic link at %s" (the component);
// "%s is owned by uid %d, not %d"; "refusing %s: a data path is plain" (a "." or ".."
// component); file-system failures as PathError (path_error.h).
//
// Thread-safety: no state; the environment is only read.
#pragma once

#include <string>

#include "base/error.h"
#include "base/owned_fd.h"

namespace brisdal {

// "refusing symbolic link"
extern const Error kSymlinkRefused;

std::string DataRoot();
// The platform's data root when the environment names none.
std::string DefaultDataRoot();
// <data root>/Brisdal/Client.
std::string ClientDataDir();

// The directory, private as described above, opened (O_DIRECTORY, read-only).
Result<OwnedFd> EnsurePrivateDir(const std::string& dir);

}  // namespace brisdal
