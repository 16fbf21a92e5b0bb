// Safe paths for protected files: a path that is, or whose directory is, a symbolic
// link is refused before anything is written there, so an unprivileged user cannot
// redirect a privileged write.
//
// Errors: "recoverylog: refusing reparse point at %s" naming the path; a failure to
// read a path's attributes other than "does not exist" as a PathError.
//
// Thread-safety: no state; the checks race with anyone changing the file system at the
// same moment, which is why the journal is also opened with O_NOFOLLOW.
#pragma once

#include <string>

#include "base/error.h"

namespace brisdal::recoverylog {

// Fails when path is a symbolic link; a path that does not exist (or whose parent is
// not a directory) passes.
Error RejectReparse(const std::string& path);

// RejectReparse on dir, path and path + ".tmp", in that order.
Error AssertSafeJournalPaths(const std::string& dir, const std::string& path);

// Makes dir the private directory of base/data_dir.h (created as needed, mode 0700, owned
// by this process's user, no symbolic link on the way); a link on the way fails with
// "recoverylog: refusing reparse point at %s" naming dir (wrapping kSymlinkRefused).
Error EnsureJournalDir(const std::string& dir);

}  // namespace brisdal::recoverylog
