// Files replaced atomically and durably: the new content goes to "<path>.brisdal-tmp"
// beside the file, is flushed to stable storage and renamed over the file, and the
// directory is flushed after the rename, so that after a crash or a power loss the path
// holds either the old or the new file, complete. A symbolic link at the path is
// replaced itself, never written through.
//
// Errors: file-system failures as PathError ("open <path>: ...").
//
// Thread-safety: no state; nothing guards a path against other writers.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace brisdal::recoverylog {

Result<std::string> ReadWholeFile(const std::string& path);
// As ReadWholeFile, but a symbolic link at path is refused (ELOOP), never followed: for
// files of our own, which are never links.
Result<std::string> ReadOwnFile(const std::string& path);

// Creates path anew (whatever stood there is removed first, a link is never followed)
// holding data with the given permission bits, and flushes it to stable storage.
Error WriteNewFile(const std::string& path, std::string_view data, mode_t mode);

// Flushes dir, so that a rename or removal inside it survives a power loss.
Error SyncDir(const std::string& dir);

// Renames from over to (replacing it) and flushes the directory.
Error RenameFile(const std::string& from, const std::string& to);

// Replaces path with a regular file holding data, with the given permission bits (on
// Windows the file takes its directory's inherited DACL; the bits are not used).
Error ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

// Rewrites the regular file at path in place (truncated, written, flushed), keeping its
// inode: for a file that cannot be replaced because it is a mount point of its own (a
// bind-mounted /etc/resolv.conf in a container or a network namespace). Not atomic: a
// crash half-way leaves a short file, so callers keep a copy of what they overwrite.
Error OverwriteFile(const std::string& path, std::string_view data);

// Replaces path with a symbolic link to target.
Error ReplaceWithSymlink(const std::string& path, const std::string& target);

// Removes path (a missing one is success) and flushes its directory.
Error RemoveFile(const std::string& path);

// The directory part of path, up to its last "/" or "\\" ("." for a bare name).
std::string DirectoryOf(const std::string& path);

}  // namespace brisdal::recoverylog
