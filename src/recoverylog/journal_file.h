// Where the recovery journal lives and how it is written, read and deleted.
//
// The journal is "route-journal.json" in the client data directory (base/data_dir.h).
//
// Write replaces the file atomically and durably: the JSON goes to "<path>.tmp"
// (O_NOFOLLOW, mode 0600), which is flushed to stable storage, renamed over the
// journal, and the directory is flushed after the rename, so that after a crash or a
// power loss the journal on disk is either the previous one or the new one, complete.
// The directory is made private (safe_path.h: created as needed, mode 0700, no symbolic
// link on the way); the journal and the temporary file are refused when they are
// symbolic links.
//
// Errors: file-system failures as PathError ("open <path>: ..."), the symbolic-link
// refusal, JSON errors. A failed Write leaves the previous journal intact (a temporary
// file may remain). Read reaches the journal the same way (its directory made private,
// no link followed); a missing file gives a PathError for which IsNotExist holds.
//
// Thread-safety: no state and no locks; the applier serialises its own calls. Nothing
// guards the file against another process using the same path.
#pragma once

#include <string>

#include "base/error.h"
#include "recoverylog/journal.h"

namespace brisdal::recoverylog {

inline constexpr char kJournalFileName[] = "route-journal.json";

// <client data directory>/route-journal.json.
std::string DefaultPath();

// Stamps SavedAt with the current UTC time and replaces the file at path with the
// journal as JSON with two-space indentation.
Error Write(const std::string& path, const Journal& journal);

Result<Journal> Read(const std::string& path);

// Deletes the journal and flushes its directory, so that the deletion survives a power
// loss; a missing file is success. A leftover "<path>.tmp" is not touched.
Error Clear(const std::string& path);

}  // namespace brisdal::recoverylog
