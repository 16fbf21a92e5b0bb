// File-system faults for the journal, injected by interposing rename(2) and unlink(2)
// in the test binary that links file_faults.cc: a journal write fails at its rename, a
// journal delete fails (or pretends to succeed).
#pragma once

#include <string>

namespace brisdal::engine::testutil {

// The n-th (counting from 1) coming rename onto path fails with EIO.
void FailNthRenameOnto(const std::string& path, int n);

// The next unlink of path fails with err; with err 0 it reports success and leaves the
// file in place.
void FailNextUnlink(const std::string& path, int err);

// Disarms both.
void ClearFileFaults();

}  // namespace brisdal::engine::testutil
