// The authorized user: the one non-administrator identity allowed to drive the service
// over the control channel, recorded as a SID (sid.h) in "authorized-user.sid" in the
// client data directory, and the protection of that directory.
//
// Two rules hold throughout. Broad identities (Everyone, Authenticated Users,
// Interactive, Users) are never authorized, nor is LocalSystem taken from the calling
// process. And no path that is a symbolic link (on Windows any reparse point: a
// junction, a mount point) is followed: the SID file, its temporary file and the token
// file are checked first (lstat; the reparse-point attribute), protected files are opened
// without following a link (O_NOFOLLOW; FILE_FLAG_OPEN_REPARSE_POINT, then checked through
// the handle), and the data directory is reached from the data root without following a
// link and made private (base/data_dir.h) before the SID file is read or written.
//
// On Linux the data directory's protection is ownership by root with mode 0700, its
// files 0600; "elevated" means running as root. On Windows it is a protected DACL giving
// LocalSystem and the Administrators full access, inherited by what is made inside, and
// nobody else any; "elevated" is the process token's elevation.
//
// Errors carry the texts below; file-system failures name the path and keep the cause.
//
// Thread-safety: no state; nothing guards the files against another process.
#pragma once

#include <string>

#include "base/error.h"

namespace brisdal::ipc {

// A checked path does not exist; callers that accept a missing path test for it.
extern const Error kErrNotExist;

// <client data directory>/authorized-user.sid (base/data_dir.h).
std::string AuthorizedSIDPath();

// Fails with "ipc: refusing reparse point / symlink at %s" when path is a symbolic link
// (a reparse point), with kErrNotExist (wrapped) when it does not exist, with the
// system's error otherwise.
Error RejectReparsePoint(const std::string& path);

// The canonical authorized SID from the SID file:
//   "ipc: authorized user SID not provisioned (%s): %w — run installer or brisdal-service -provision-sid"
//   "ipc: empty authorized SID file"
//   "ipc: parse authorized SID: %w"
Result<std::string> LoadAuthorizedUserSID();

// Records sid (empty: the user this process runs as) as the authorized user, through a
// temporary file renamed over the SID file; when elevated, protects the directory and
// the file as well.
//   "ipc: refusing to provision LocalSystem as authorized GUI SID"
//   "ipc: refusing broad SID %s"
//   "ipc: refusing symlink at %s"
//   "ipc: write SID ok but ACL lock failed: %w"
Error ProvisionAuthorizedSID(const std::string& sid);

// Non-elevated step of an installation: writes the SID of the user this process runs as
// to path.
//   "ipc: refusing LocalSystem as authorized GUI SID", "ipc: refusing broad SID %s"
Error WriteSIDToken(const std::string& path);

// Elevated step: provisions the SID read from a token file (an empty token provisions
// the user this process runs as).
//   "ipc: InstallAuthorizedSIDFromToken requires elevation"
Error InstallAuthorizedSIDFromToken(const std::string& path);

// Creates the client data directory and protects it and every entry directly in it
// (failures on the entries are ignored).
Error ProtectClientDataDir();

// ProtectClientDataDir, then protects the SID file, which must exist.
Error LockAuthorizedSIDACL();
Error ProtectAuthorizedSIDFileACL(const std::string& path);

}  // namespace brisdal::ipc
