// On Windows the journal's renames and deletes are Win32 calls in a static executable,
// which a test cannot interpose: faults are injected on Linux only, and a test that asks
// for one here fails rather than pass without it.
#include <gtest/gtest.h>

#include "engine/testing/file_faults.h"

namespace brisdal::engine::testutil {

void FailNthRenameOnto(const std::string&, int) { ADD_FAILURE() << "file faults are injected on Linux only"; }

void FailNextUnlink(const std::string&, int) { ADD_FAILURE() << "file faults are injected on Linux only"; }

void ClearFileFaults() {}

}  // namespace brisdal::engine::testutil
