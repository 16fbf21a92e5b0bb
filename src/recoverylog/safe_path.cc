#include "recoverylog/safe_path.h"

#include "base/data_dir.h"
#include "base/errorf.h"

namespace brisdal::recoverylog {

Error AssertSafeJournalPaths(const std::string& dir, const std::string& path) {
  for (const std::string& p : {dir, path, path + ".tmp"}) {
    if (Error err = RejectReparse(p)) return err;
  }
  return Error();
}

Error EnsureJournalDir(const std::string& dir) {
  Error err = EnsurePrivateDir(dir);
  if (Is(err, kSymlinkRefused)) {
    return WrapError(Sprintf("recoverylog: refusing reparse point at %s", dir), {err});
  }
  return err;
}

}  // namespace brisdal::recoverylog
