// The service's data directory: where it lives, and the one way it and the directories
// in it are made.
//
// The data root is the machine-wide data directory: the "PROGRAMDATA" environment
// variable, else "ProgramData", else the platform's default (/var/lib on Linux, which
// survives a reboot as the recovery journal must). The client data directory, holding
// the journal, the DNS backup, the logs and the authorized-user file, is
// <data root>/Brisdal/Client.
//
// EnsurePrivateDir makes a directory private to this process's user (root or LocalSystem
// for the service), walking every component below the data root so that a symbolic link
// (on Windows any reparse point: a junction, a mount point) anywhere on the way is
// refused, never followed. On Linux each component is opened with openat(O_NOFOLLOW |
// O_DIRECTORY); a missing one is created with mode 0700; an existing one owned by anyone
// else is refused and a wider mode is tightened to 0700. On Windows a missing component
// is created with a protected DACL giving LocalSystem and the Administrators full access,
// inherited by what is made inside; an existing one keeps its DACL (the installer's
// protect-client-data-dir sets it). For a directory outside the data root (a test's, an
// installer's) the walk starts at its nearest existing ancestor, which is trusted as it
// is; the rest is walked the same way.
//
// Errors: kSymlinkRefused wrapped as "refusing symbolic link at %s" (the component);
// "%s is owned by uid %d, not %d"; "refusing %s: a data path is plain" (a "." or ".."
// component); file-system failures as PathError (path_error.h).
//
// Thread-safety: no state; the environment is only read.
#pragma once

#include <string>

#include "base/error.h"

namespace brisdal {

// "refusing symbolic link"
extern const Error kSymlinkRefused;

std::string DataRoot();
// The platform's data root when the environment names none (/var/lib, C:\ProgramData).
std::string DefaultDataRoot();
// <data root>/Brisdal/Client.
std::string ClientDataDir();

// Makes the directory private as described above.
Error EnsurePrivateDir(const std::string& dir);

}  // namespace brisdal
